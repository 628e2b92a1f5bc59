#include "scoring/delimited_reader.h"

#include "text/trim.h"

namespace tamlo::scoring {

namespace {

class LineSource {
 public:
  explicit LineSource(std::string_view text) : rest_(text) {}

  // The next line with its line feed, if it has one; CR LF comes back as a lone LF. False at the end.
  bool next(std::string& line) {
    if (rest_.empty()) return false;
    const std::size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      line.assign(rest_);
      rest_ = {};
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.assign(rest_.substr(0, nl + 1));
    rest_.remove_prefix(nl + 1);
    if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
    return true;
  }

 private:
  std::string_view rest_;
};

bool isLineEnd(std::string_view s) { return s.empty() || s == "\n"; }

std::string_view withoutLineFeed(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// Reads the rest of a quoted field whose opening quote has been consumed. Returns true when the record
// goes on with another field after it.
bool readQuotedField(std::string_view& cursor, std::string& line, LineSource& lines, char delimiter,
                     std::string& field) {
  for (;;) {
    const std::size_t quote = cursor.find('"');
    if (quote != std::string_view::npos) {
      field.append(cursor.substr(0, quote));
      cursor.remove_prefix(quote + 1);
      if (!cursor.empty() && cursor.front() == '"') {
        field += '"';
        cursor.remove_prefix(1);
      } else if (!cursor.empty() && cursor.front() == delimiter) {
        cursor.remove_prefix(1);
        return true;
      } else if (isLineEnd(cursor)) {
        return false;
      } else {
        // A stray quote is kept, and the field goes on.
        field += '"';
      }
    } else if (!cursor.empty()) {
      field.append(cursor);
      if (!lines.next(line)) line.clear();
      cursor = line;
    } else {
      return false;
    }
  }
}

}  // namespace

std::vector<DelimitedRecord> readDelimitedRecords(std::string_view text, char delimiter) {
  std::vector<DelimitedRecord> records;
  LineSource lines(text);
  std::string line;
  while (lines.next(line)) {
    if (isLineEnd(line)) continue;
    DelimitedRecord record;
    std::string_view cursor = line;
    for (bool more = true; more;) {
      cursor = trimLeftSpace(cursor);
      if (cursor.empty() || cursor.front() != '"') {
        const std::size_t end = cursor.find(delimiter);
        if (end == std::string_view::npos) {
          record.emplace_back(withoutLineFeed(cursor));
          more = false;
        } else {
          record.emplace_back(cursor.substr(0, end));
          cursor.remove_prefix(end + 1);
        }
      } else {
        cursor.remove_prefix(1);
        std::string field;
        more = readQuotedField(cursor, line, lines, delimiter, field);
        record.push_back(std::move(field));
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace tamlo::scoring
