#include "scoring/quality_rows.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

#include "core/read_file.h"
#include "scoring/delimited_reader.h"
#include "scoring/json_fields.h"
#include "text/json_value.h"
#include "text/quote.h"
#include "text/trim.h"

namespace tamlo::scoring {

namespace {

// A JSON Lines line must fit, with its line end, into a buffer of this size.
constexpr std::size_t kMaxJsonLine = 10 * 1024 * 1024;

Result<QualityPair> decodeRow(const json::Value& value) {
  QualityPair row;
  Status s = readObject(value, "qualityPair", [&row](std::string_view name, const json::Value& member) {
    if (json::fieldNameMatches(name, "query")) return readStringField(member, "query", row.query);
    if (json::fieldNameMatches(name, "passage")) return readStringField(member, "passage", row.passage);
    if (json::fieldNameMatches(name, "relevance")) return readInt64Field(member, "relevance", row.relevance);
    return Status::success();
  });
  if (!s) return propagate(s.failure());
  return row;
}

// The whole content as one array of rows; `null` is an empty list.
std::optional<QualityRows> decodeRowArray(std::string_view content) {
  auto parsed = json::parse(content);
  if (!parsed) return std::nullopt;
  if (parsed->isNull()) return QualityRows{};
  if (!parsed->isArray()) return std::nullopt;
  QualityRows rows;
  rows.reserve(parsed->items().size());
  for (const json::Value& item : parsed->items()) {
    auto row = decodeRow(item);
    if (!row) return std::nullopt;
    rows.push_back(std::move(row).value());
  }
  return rows;
}

Result<QualityRows> decodeRowLines(std::string_view content) {
  QualityRows rows;
  std::size_t lineNumber = 0;
  for (std::size_t pos = 0; pos < content.size();) {
    const std::size_t nl = content.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? content.size() : nl;
    std::string_view line = content.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (line.size() + 1 > kMaxJsonLine) {
      return makeError("scan: line " + std::to_string(lineNumber) + " is too long (more than " +
                       std::to_string(kMaxJsonLine) + " bytes with its line end)");
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimSpace(line);
    if (line.empty()) continue;
    auto parsed = json::parse(line);
    if (!parsed) return propagate(parsed.failure(), "line " + std::to_string(lineNumber) + ": invalid JSON: ");
    auto row = decodeRow(*parsed);
    if (!row) return propagate(row.failure(), "line " + std::to_string(lineNumber) + ": invalid JSON: ");
    rows.push_back(std::move(row).value());
  }
  if (rows.empty()) return makeError("no JSON array and no JSON-Lines rows found");
  return rows;
}

char chooseDelimiter(std::string_view content) {
  const std::string_view firstLine = content.substr(0, content.find('\n'));
  return firstLine.find('\t') != std::string_view::npos ? '\t' : ',';
}

bool isBlankRecord(const DelimitedRecord& record) { return record.size() == 1 && trimSpace(record.front()).empty(); }

// Compared without regard to case. No character outside ASCII folds to any letter of "query", so an
// ASCII comparison is the full Unicode one here.
bool isHeading(std::string_view cell) {
  cell = trimSpace(cell);
  static constexpr std::string_view kHeading = "query";
  return cell.size() == kHeading.size() && std::equal(cell.begin(), cell.end(), kHeading.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// A decimal integer with an optional sign and any number of leading zeros, within the signed 64-bit range.
std::optional<int64_t> parseGrade(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  if (magnitude == kMax + 1) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(magnitude);
}

}  // namespace

std::string_view fileExtension(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '.') return path.substr(i - 1);
    if (c == '/' || c == '\\') break;
  }
  return {};
}

Result<QualityRows> parseQualityFile(const std::string& path) {
  auto content = readWholeFile(path);
  if (!content) return propagate(content.failure(), "read " + path + ": ");
  std::string extension(fileExtension(path));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".json" || extension == ".jsonl") return parseQualityJSON(*content);
  return parseQualityDelimited(*content);
}

Result<QualityRows> parseQualityJSON(std::string_view content) {
  if (auto rows = decodeRowArray(content)) return std::move(*rows);
  return decodeRowLines(content);
}

Result<QualityRows> parseQualityDelimited(std::string_view content) {
  std::vector<DelimitedRecord> records = readDelimitedRecords(content, chooseDelimiter(content));
  std::erase_if(records, isBlankRecord);
  std::size_t first = 0;
  if (!records.empty() && isHeading(records.front().front())) first = 1;

  QualityRows rows;
  rows.reserve(records.size() - first);
  for (std::size_t i = first; i < records.size(); ++i) {
    const DelimitedRecord& record = records[i];
    const std::string dataRow = "data row " + std::to_string(i - first + 1);
    if (record.size() != 3) {
      return makeError(dataRow + ": expected 3 fields (query, passage, relevance), got " +
                       std::to_string(record.size()));
    }
    const std::string_view grade = trimSpace(record[2]);
    const std::optional<int64_t> relevance = parseGrade(grade);
    if (!relevance) return makeError(dataRow + ": relevance " + quote(grade) + " is not an integer");
    rows.push_back(QualityPair{std::string(trimSpace(record[0])), std::string(trimSpace(record[1])), *relevance});
  }
  return rows;
}

}  // namespace tamlo::scoring
