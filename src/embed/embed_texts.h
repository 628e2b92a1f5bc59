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

}  // namespace tamlo::embed
