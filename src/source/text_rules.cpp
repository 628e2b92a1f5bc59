#include "source/text_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tamlo::source {

namespace {

constexpr std::array<std::string_view, 30> kBinaryExtensions = {
    ".a",   ".o",   ".gz",  ".so",  ".7z",   ".db",   ".mov",  ".mp3",   ".mp4",   ".png",
    ".pyc", ".exe", ".jpg", ".avi", ".bz2",  ".tar",  ".wav",  ".zip",   ".mkv",   ".rar",
    ".gif", ".ico", ".bmp", ".dll", ".jpeg", ".wasm", ".webp", ".class", ".dylib", ".sqlite",
};

// Lower case as Unicode defines it, which is what the extension test compares. Besides ASCII, only two
// characters lower-case into ASCII letters: U+0130 (to "i") and the Kelvin sign U+212A (to "k"), so a
// name like "CLIP.MKV" spelled with a Kelvin sign is still a video.
std::string lowerForMatch(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i).starts_with("\xC4\xB0")) {
      out += 'i';
      i += 1;
    } else if (s.substr(i).starts_with("\xE2\x84\xAA")) {
      out += 'k';
      i += 2;
    } else {
      char c = s[i];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

}  // namespace

bool endsWithPdf(std::string_view path) {
  if (path.size() <= 3) return false;
  std::string tail(path.substr(path.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".pdf";
}

bool hasBinaryExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = lowerForMatch(name.substr(dot));
  return std::find(kBinaryExtensions.begin(), kBinaryExtensions.end(), ext) != kBinaryExtensions.end();
}

std::string_view lastPathElement(std::string_view key) {
  const size_t sep = key.find_last_of("/\\");
  return sep == std::string_view::npos ? key : key.substr(sep + 1);
}

}  // namespace tamlo::source
