// `quality score` reads graded rows from any file a user points it at: JSON, JSON Lines, or pasted
// spreadsheet cells. Each reader gets every input. Rows that read must read the same after being written
// back in a form the reader accepts, and the lenient record reader must give back records written with
// every field quoted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "scoring/delimited_reader.h"
#include "scoring/quality_rows.h"
#include "text/json_writer.h"

namespace {

using tamlo::fuzz::check;
using tamlo::scoring::DelimitedRecord;
using tamlo::scoring::QualityPair;
using tamlo::scoring::QualityRows;

// Every line end is read as a lone line feed, inside quotes too, so a field's own CR LF is written with
// one more CR, which that reading takes away again.
std::string quoted(std::string_view field) {
  std::string out = "\"";
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '"' || (c == '\r' && i + 1 < field.size() && field[i + 1] == '\n')) out += c;
    out += c;
  }
  out += '"';
  return out;
}

std::string writeRecords(const std::vector<DelimitedRecord>& records, char delimiter) {
  std::string out;
  for (const DelimitedRecord& record : records) {
    for (size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += delimiter;
      out += quoted(record[i]);
    }
    out += '\n';
  }
  return out;
}

std::string writeJsonRows(const QualityRows& rows) {
  tamlo::json::Writer w;
  w.beginArray();
  for (const QualityPair& row : rows) {
    w.beginObject().key("query").string(row.query).key("passage").string(row.passage);
    w.key("relevance").int64(row.relevance).endObject();
  }
  w.endArray();
  return w.take();
}

bool sameRows(const QualityRows& a, const QualityRows& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].query != b[i].query || a[i].passage != b[i].passage || a[i].relevance != b[i].relevance) return false;
  }
  return true;
}

void checkRecordsRoundTrip(std::string_view text, char delimiter) {
  const std::vector<DelimitedRecord> records = tamlo::scoring::readDelimitedRecords(text, delimiter);
  for (const DelimitedRecord& record : records) check(!record.empty(), "a record has a field");
  const std::vector<DelimitedRecord> again =
      tamlo::scoring::readDelimitedRecords(writeRecords(records, delimiter), delimiter);
  check(again == records, "records written quoted read back the same");
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls by this name
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = tamlo::fuzz::asText(data, size);
  checkRecordsRoundTrip(text, ',');
  checkRecordsRoundTrip(text, '\t');

  if (auto rows = tamlo::scoring::parseQualityDelimited(text)) {
    std::vector<DelimitedRecord> records = {{"query", "passage", "relevance"}};
    for (const QualityPair& row : *rows) records.push_back({row.query, row.passage, std::to_string(row.relevance)});
    auto again = tamlo::scoring::parseQualityDelimited(writeRecords(records, ','));
    check(again.ok(), "rows written as quoted CSV read");
    check(sameRows(*rows, *again), "rows written as quoted CSV read back the same");
  } else {
    check(!rows.error().empty(), "a refusal says why");
  }

  if (auto rows = tamlo::scoring::parseQualityJSON(text)) {
    auto again = tamlo::scoring::parseQualityJSON(writeJsonRows(*rows));
    check(again.ok(), "rows written as JSON read");
    check(sameRows(*rows, *again), "rows written as JSON read back the same");
  } else {
    check(!rows.error().empty(), "a refusal says why");
  }
  return 0;
}
