// The list of texts an embed request carries, from --text, --json or --file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tamlo::embed {

using Texts = std::vector<std::string>;

// The first non-empty of --text, --json, --file wins. On failure the error is the complete message for
// standard error, line feeds included.
Result<Texts> buildEmbedTexts(std::string_view text, std::string_view jsonPayload, const std::string& file);

// `texts` (non-empty) wins over `input` (a string, or an array whose string elements are kept).
// On failure the error is the complete message for standard error.
Result<Texts> textsFromJSON(std::string_view payload);

// A whole file as one text, bytes as they are; PDF files are refused before the file is opened.
Result<std::string> readFileText(const std::string& path);

// Whether a name ends with ".pdf" in any letter case: such files are refused rather than read as text
// (an object in a bucket too).
bool endsWithPdf(std::string_view path);

}  // namespace tamlo::embed
