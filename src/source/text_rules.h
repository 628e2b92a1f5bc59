// What may be sent to the service as text, judged by a document's name alone. Every source asks here:
// `embed --file`, the folder walk, and objects in a bucket, so that a format is refused or left out the
// same way wherever a document comes from.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamlo::source {

// Files above this size are left out of a folder walk; a file of exactly this size is kept.
inline constexpr int64_t kMaxFileBytes = 10 * 1024 * 1024;

// Whether a name ends with ".pdf" in any ASCII letter case: PDF text extraction is not implemented, so
// such documents are refused rather than read as text.
bool endsWithPdf(std::string_view path);

// Whether a file name's extension (from its last ".", any letter case) names one of the binary formats
// that are never sent as text.
bool hasBinaryExtension(std::string_view name);

// A document's last path element, where its extension is looked for; keys written on Windows may use "\".
std::string_view lastPathElement(std::string_view key);

}  // namespace tamlo::source
