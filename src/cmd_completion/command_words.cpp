/*
 * Collects the words that start top-level commands, joins them into shell syntax, and builds the
 * pipeline that lists target names when completion runs.
 */
#include "cmd_completion/command_words.h"

namespace tamlo::completion {

std::vector<const cli::CommandInfo*> topLevelCommands(const std::vector<cli::CommandInfo>& commands) {
  std::vector<const cli::CommandInfo*> top;
  for (const cli::CommandInfo& c : commands) {
    // An empty parent marks a top-level command.
    if (c.parent().empty()) top.push_back(&c);
  }
  return top;
}

std::vector<std::string> commandWords(const std::vector<cli::CommandInfo>& commands) {
  std::vector<std::string> words;
  // All names come before any alias: commands a (alias x) and b give a, b, x.
  for (const cli::CommandInfo* c : topLevelCommands(commands)) words.push_back(c->path);
  for (const cli::CommandInfo* c : topLevelCommands(commands)) {
    words.insert(words.end(), c->aliases.begin(), c->aliases.end());
  }
  return words;
}

namespace {

std::string joinWith(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (const std::string& w : words) {
    // No separator goes before the first word, and an empty list gives "".
    if (!out.empty()) out += separator;
    out += w;
  }
  return out;
}

}  // namespace

std::string joinWords(const std::vector<std::string>& words) { return joinWith(words, " "); }

std::string casePattern(const std::vector<std::string>& words) { return joinWith(words, " | "); }

std::string targetNamesPipeline(std::string_view program) {
  // sed starts at the line "targets:" and, from there to the end, prints the first space-free word
  // of each line indented by two spaces.
  return std::string(program) + " config show 2>/dev/null | sed -n '/^targets:$/,$ s/^  \\([^ ][^ ]*\\) .*/\\1/p'";
}

}  // namespace tamlo::completion
