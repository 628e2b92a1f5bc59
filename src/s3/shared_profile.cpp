#include "s3/shared_profile.h"

#include <filesystem>
#include <system_error>

#include "core/read_file.h"
#include "text/trim.h"

namespace tamlo::s3 {

namespace {

Result<IniFile> readIni(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return IniFile{};
  Result<std::string> text = readWholeFile(path);
  if (!text) return text.failure();
  return parseIni(*text);
}

// "profile NAME" with any white space between the two words.
std::string_view profileHeaderName(std::string_view header) {
  constexpr std::string_view kWord = "profile";
  if (!header.starts_with(kWord) || header.size() == kWord.size()) return {};
  const std::string_view rest = header.substr(kWord.size());
  if (rest.front() != ' ' && rest.front() != '\t') return {};
  return trimSpace(rest);
}

}  // namespace

IniSection configFileProfile(const IniFile& file, std::string_view name) {
  IniSection section;
  if (name == "default") {
    if (auto it = file.find("default"); it != file.end()) section = it->second;
  }
  for (const auto& [header, settings] : file) {
    if (profileHeaderName(header) != name) continue;
    for (const auto& [key, value] : settings) section[key] = value;
  }
  return section;
}

Result<SharedProfile> loadSharedProfile(std::string_view name, const SharedFilePaths& paths) {
  Result<IniFile> credentials = readIni(paths.credentials);
  if (!credentials) return credentials.failure();
  Result<IniFile> config = readIni(paths.config);
  if (!config) return config.failure();
  SharedProfile profile;
  if (auto it = credentials->find(std::string(name)); it != credentials->end()) profile.fromCredentials = it->second;
  profile.fromConfig = configFileProfile(*config, name);
  return profile;
}

}  // namespace tamlo::s3
