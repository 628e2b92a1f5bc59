#include "s3/ini_file.h"

#include <algorithm>

#include "text/ascii_case.h"
#include "text/trim.h"

namespace tamlo::s3 {

IniFile parseIni(std::string_view text) {
  IniFile file;
  IniSection* section = nullptr;
  // The indentation of the section's last key line (npos: none yet); a line indented deeper continues it.
  size_t keyIndent = std::string_view::npos;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    const size_t indent = std::min(line.find_first_not_of(" \t"), line.size());
    const std::string_view trimmed = trimSpace(line);
    if (trimmed.empty() || trimmed.starts_with('#') || trimmed.starts_with(';')) continue;
    if (keyIndent != std::string_view::npos && indent > keyIndent) continue;  // a nested setting of the key above
    keyIndent = std::string_view::npos;
    if (trimmed.starts_with('[')) {
      const size_t close = trimmed.find(']');
      // A broken header's settings belong to no section.
      section = close == std::string_view::npos ? nullptr : &file[std::string(trimSpace(trimmed.substr(1, close - 1)))];
      continue;
    }
    const size_t equals = trimmed.find('=');
    if (section == nullptr || equals == std::string_view::npos) continue;
    const std::string_view key = trimSpace(trimmed.substr(0, equals));
    if (key.empty()) continue;
    (*section)[lowerAscii(key)] = std::string(trimSpace(trimmed.substr(equals + 1)));
    keyIndent = indent;
  }
  return file;
}

}  // namespace tamlo::s3
