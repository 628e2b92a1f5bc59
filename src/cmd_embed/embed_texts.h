// The list of texts an embed request carries, from --text, --json or --file.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tamlo::embed {

using Texts = std::vector<std::string>;

inline constexpr std::string_view kNoInputText = "provide exactly one of --text, --json, --file, or --dir";

// The first non-empty of --text, --json, --file wins; none of them is the error kNoInputText.
Result<Texts> buildEmbedTexts(std::string_view text, std::string_view jsonPayload, const std::string& file);

// `texts` (non-empty) wins over `input` (a string, or an array whose string elements are kept).
Result<Texts> textsFromJSON(std::string_view payload);

// Reports a failure of buildEmbedTexts as reportError does; a missing input is followed by examples of
// each way to give one. Returns the exit status.
int reportTextsError(std::ostream& err, const Error& error);

}  // namespace tamlo::embed
