#include "manual/man_page.h"

#include "manual/roff_text.h"

namespace tamlo::manual {

namespace {

using cli::CommandInfo;
using cli::FlagInfo;

constexpr std::string_view kProgram = "tamlo-cli";

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string header(std::string_view name, std::string_view summary, std::string_view version) {
  std::string s;
  s += ".TH " + roffWord(upper(name)) + " 1 \"\" \"" + roffWord(std::string(kProgram) + " " + std::string(version)) +
       "\" \"User Commands\"\n";
  s += ".SH NAME\n";
  s += roffWord(name) + " \\- " + roffWord(summary) + "\n";
  return s;
}

std::string synopsis(const std::vector<std::string>& calls) {
  std::string s = ".SH SYNOPSIS\n";
  for (size_t i = 0; i < calls.size(); ++i) {
    if (i > 0) s += ".br\n";
    s += ".B " + std::string(kProgram) + "\n" + roffWord(calls[i]) + "\n";
  }
  return s;
}

std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

std::string defaultText(const FlagInfo& f) {
  if (!f.takesValue() || f.valueName != "string") return "Default: " + f.defaultValue + ".";
  if (f.defaultValue.empty()) return "Default: empty.";
  return "Default: \"" + f.defaultValue + "\".";
}

std::string option(const FlagInfo& f) {
  std::string s = ".TP\n";
  if (f.takesValue()) {
    s += ".BI " + roffWord("--" + f.name) + " \" " + roffWord(f.valueName) + "\"\n";
  } else {
    s += ".B " + roffWord("--" + f.name) + "\n";
  }
  s += roffLine(sentence(f.usage)) + "\n";
  if (!f.choices.empty()) {
    std::string values;
    for (const std::string& c : f.choices) values += (values.empty() ? "" : ", ") + c;
    s += roffLine("Values: " + values + ".") + "\n";
  }
  s += roffLine(defaultText(f)) + "\n";
  return s;
}

std::string helpOption() { return ".TP\n.B \\-h, \\-\\-help\nPrint the help text to standard output and exit 0.\n"; }

// The flag syntax every command shares, said once per page where the flags are.
std::string flagSyntax() {
  return ".PP\n" +
         roffLine(
             "A flag takes one or two dashes. Its value follows as `--flag=value` or `--flag value`; a "
             "boolean flag takes a value only in the `=` form (`--quiet=false`). Flags end at the first "
             "argument that is not a flag, or after `--`.") +
         "\n";
}

const ProseSection* pick(std::string_view name, const Prose& prose, const Prose& shared) {
  if (auto it = prose.find(name); it != prose.end()) return &it->second;
  if (auto it = shared.find(name); it != shared.end()) return &it->second;
  return nullptr;
}

std::string subcommandList(const std::vector<const CommandInfo*>& subs) {
  std::string s;
  for (const CommandInfo* sub : subs) {
    s += ".TP\n.B " + roffWord(sub->path) + "\n" + roffLine(sentence(sub->summary)) + " See\n.BR " +
         roffWord(pageName(sub->slug())) + " (1).\n";
  }
  return s;
}

std::string seeAlso(std::string_view self, const std::vector<CommandInfo>& commands) {
  std::vector<std::string> names{std::string(kProgram)};
  for (const CommandInfo& c : commands) names.push_back(pageName(c.slug()));
  std::string s = ".SH SEE ALSO\n";
  bool first = true;
  for (const std::string& n : names) {
    if (n == self) continue;
    if (!first) s += ",\n";
    s += ".BR " + roffWord(n) + " (1)";
    first = false;
  }
  return s + "\n";
}

// DESCRIPTION to EXAMPLES, each from the page's prose or the shared prose; DESCRIPTION and EXAMPLES fall
// back to what the command says of itself. `options` is the OPTIONS section, placed after DESCRIPTION.
std::string body(const Prose& prose, const Prose& shared, const std::string& fallbackDescription,
                 const std::string& fallbackExamples, const std::string& extraDescription, const std::string& options) {
  std::string s;
  for (std::string_view name : proseSectionNames()) {
    const ProseSection* section = name == "DESCRIPTION" || name == "EXAMPLES"
                                      ? (prose.count(name) ? &prose.find(name)->second : nullptr)
                                      : pick(name, prose, shared);
    s += ".SH " + std::string(name) + "\n";
    if (section != nullptr) {
      s += renderProse(*section);
    } else if (name == "DESCRIPTION") {
      s += fallbackDescription;
    } else if (name == "EXAMPLES") {
      s += fallbackExamples;
    }
    if (name == "DESCRIPTION") s += extraDescription + options;
  }
  return s;
}

}  // namespace

std::string pageName(std::string_view slug) {
  return slug.empty() ? std::string(kProgram) : std::string(kProgram) + "-" + std::string(slug);
}

std::string commandPage(const CommandInfo& command, const Prose& prose, const PageSources& sources) {
  const std::string name = pageName(command.slug());
  std::string s = header(name, command.summary, sources.version);
  std::vector<std::string> calls = command.synopsis;
  for (const std::string& alias : command.aliases) {
    if (!calls.empty()) calls.push_back(alias + calls.front().substr(command.path.size()));
  }
  s += synopsis(calls);

  std::string extra;
  if (!command.aliases.empty()) {
    std::string words;
    for (const std::string& a : command.aliases) words += (words.empty() ? "`" : ", `") + a + "`";
    extra += ".PP\n" + roffLine("Also run as " + words + ", with no difference in behaviour.") + "\n";
  }
  const std::vector<const CommandInfo*> subs = cli::subcommandsOf(*sources.commands, command.path);
  if (!subs.empty()) extra += ".SS Subcommands\n" + subcommandList(subs);

  std::string options = ".SH OPTIONS\n";
  const std::vector<FlagInfo> flags = command.flags ? command.flags() : std::vector<FlagInfo>{};
  for (const FlagInfo& f : flags) options += option(f);
  options += helpOption();
  if (!flags.empty()) options += flagSyntax();

  const std::string fallbackDescription =
      ".PP\n" + roffLine(sentence(command.summary)) + "\n.PP\n" +
      roffLine("`tamlo-cli " + command.path + " --help` prints the command's full help.") + "\n";
  std::string fallbackExamples = ".PP\n.RS 4\n.EX\n";
  for (const std::string& call : command.synopsis) fallbackExamples += roffWord("tamlo-cli " + call) + "\n";
  fallbackExamples += ".EE\n.RE\n";

  s += body(prose, *sources.shared, fallbackDescription, fallbackExamples, extra, options);
  s += seeAlso(name, *sources.commands);
  return s;
}

std::string programPage(const Prose& prose, const PageSources& sources) {
  std::string s =
      header(kProgram, "the embedding and retrieval command-line interface of the Tamlo service", sources.version);
  s += synopsis({"COMMAND [flags]", "--version", "--help"});

  std::string commands = ".SS Commands\n";
  std::vector<const CommandInfo*> top;
  for (const CommandInfo& c : *sources.commands) {
    if (c.parent().empty()) top.push_back(&c);
  }
  commands += subcommandList(top);

  const std::string options = ".SH OPTIONS\n.TP\n.B \\-\\-version\n" +
                              roffLine("Print the version line, as `tamlo-cli version` does.") + "\n" + helpOption();
  s += body(prose, *sources.shared, "", "", commands, options);
  s += seeAlso(kProgram, *sources.commands);
  return s;
}

}  // namespace tamlo::manual
