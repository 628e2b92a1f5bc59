// Records of comma- or tab-separated text, read the lenient way that pasted spreadsheet rows need:
// quotes are optional and forgiving, blanks after a delimiter are skipped, records may differ in length.
//
//   - a record ends at a line feed (CR LF counts as one; a CR at the very end of the input is dropped);
//     a line with nothing before its line end yields no record;
//   - white space (Unicode, the tab included) is skipped at the start of every field, so in tab-separated
//     text a run of tabs separates just two fields, while an empty last field stays;
//   - an unquoted field runs to the next delimiter or the line end, quotes in it are ordinary characters,
//     and its trailing white space stays;
//   - a field that starts with a double quote is quoted: "" stands for one quote, the field ends at a quote
//     followed by the delimiter, the line end or the end of the input, any other quote is kept as it is,
//     and line ends inside it stay (as a single line feed); the input may end inside it.
//
// Every input reads, so there is no error to report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamlo::scoring {

using DelimitedRecord = std::vector<std::string>;

std::vector<DelimitedRecord> readDelimitedRecords(std::string_view text, char delimiter);

}  // namespace tamlo::scoring
