#include "cli/command_info.h"

namespace tamlo::cli {

std::string CommandInfo::slug() const {
  std::string s = path;
  for (char& c : s) {
    if (c == ' ') c = '-';
  }
  return s;
}

std::string_view CommandInfo::parent() const {
  const std::string_view p = path;
  const size_t space = p.rfind(' ');
  return space == std::string_view::npos ? std::string_view() : p.substr(0, space);
}

std::vector<const CommandInfo*> subcommandsOf(const std::vector<CommandInfo>& commands, std::string_view parent) {
  std::vector<const CommandInfo*> subs;
  for (const CommandInfo& c : commands) {
    if (!parent.empty() && c.parent() == parent) subs.push_back(&c);
  }
  return subs;
}

}  // namespace tamlo::cli
