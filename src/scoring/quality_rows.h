// The graded rows that `quality score` sends: (query, passage, relevance) read from a TSV/CSV file, or from
// JSON (one array) or JSON Lines when the file name ends in .json or .jsonl. Strict about the shape of a
// row (three fields, an integer grade), lenient about quoting and white space.
//
// On failure nothing partial comes back. An empty list is a valid result (an empty file, a header alone,
// the JSON text []); the caller decides what that means.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tamlo::scoring {

// One row, in the order and with the member names of the request's "pairs".
struct QualityPair {
  std::string query;
  std::string passage;
  int64_t relevance = 0;
};

using QualityRows = std::vector<QualityPair>;

// Reads the file and picks the reader by extension alone: .json and .jsonl (any letter case) go to the
// JSON reader, everything else to the delimited one.
Result<QualityRows> parseQualityFile(const std::string& path);

// One JSON array of row objects, else JSON Lines (one row object per non-blank line, at most 10 MiB a line).
Result<QualityRows> parseQualityJSON(std::string_view content);

// Tab-separated when the first line holds a tab, else comma-separated; a first row whose first cell is
// "query" (any case) is a header.
Result<QualityRows> parseQualityDelimited(std::string_view content);

// The extension as the reader choice sees it: from the last "." to the end, unless a "/" or "\" comes
// after that "." ("rows.json.bak" -> ".bak", "data.json/rows" -> "").
std::string_view fileExtension(std::string_view path);

}  // namespace tamlo::scoring
