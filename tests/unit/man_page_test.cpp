#include "manual/man_page.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "manual/roff_text.h"
#include "shell/command_table.h"

namespace tamlo::manual {
namespace {

constexpr std::string_view kSections[] = {".SH NAME",        ".SH SYNOPSIS",    ".SH DESCRIPTION",
                                          ".SH OPTIONS",     ".SH ENVIRONMENT", ".SH FILES",
                                          ".SH EXIT STATUS", ".SH EXAMPLES",    ".SH SEE ALSO"};

std::string upperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void expectCompletePage(const std::string& page, const cli::CommandInfo& command) {
  size_t last = 0;
  for (std::string_view section : kSections) {
    const size_t at = page.find(std::string(section) + "\n");
    ASSERT_NE(at, std::string::npos) << command.path << ": " << section;
    EXPECT_GT(at, last) << command.path << ": " << section << " out of order";
    last = at;
  }
  if (!command.flags) return;
  for (const cli::FlagInfo& flag : command.flags()) {
    EXPECT_NE(page.find(roffWord("--" + flag.name)), std::string::npos) << command.path << " --" << flag.name;
  }
}

TEST(ManPage, EveryCommandGetsEverySectionAndEveryFlagFromItsDefinitionsAlone) {
  const std::vector<cli::CommandInfo> commands = shell::commandInfos();
  const Prose none;
  const PageSources sources{&commands, &none, "v9.9.9"};
  for (const cli::CommandInfo& command : commands) {
    const std::string page = commandPage(command, none, sources);
    expectCompletePage(page, command);
    EXPECT_TRUE(page.starts_with(".TH " + roffWord(upperCase(pageName(command.slug()))) + " 1 ")) << page.substr(0, 60);
    EXPECT_NE(page.find("tamlo\\-cli v9.9.9"), std::string::npos);
  }
}

TEST(ManPage, ANewCommandIsDescribedByItsFlagsAndSummary) {
  const std::vector<cli::CommandInfo> commands = {{
      .path = "serve",
      .summary = "Serve tools over stdio",
      .synopsis = {"serve [--target T]"},
      .flags =
          [] {
            return cli::describeFlags([](cli::FlagSet& fs) {
              fs.stringFlag("target", "", "Target name");
              fs.intFlag("workers", 4, "Calls served at once");
              fs.boolFlag("quiet", false, "No log lines");
            });
          },
  }};
  const Result<Prose> shared = parseProse("# ENVIRONMENT\nHOME\n    home\n# FILES\nnone\n# EXIT STATUS\n0\n    ok\n");
  ASSERT_TRUE(shared);
  const PageSources sources{&commands, &*shared, "v1"};
  const std::string page = commandPage(commands[0], Prose{}, sources);
  expectCompletePage(page, commands[0]);
  for (std::string_view expected :
       {"tamlo\\-cli\\-serve \\- Serve tools over stdio\n",
        ".BI \\-\\-workers \" int\"\nCalls served at once.\nDefault: 4.\n",
        ".B \\-\\-quiet\nNo log lines.\nDefault: false.\n", "Target name.\nDefault: empty.\n",
        ".EX\ntamlo\\-cli serve [\\-\\-target T]\n.EE\n", ".TP\nHOME\nhome\n"}) {
    EXPECT_NE(page.find(expected), std::string::npos) << expected << "\n---\n" << page;
  }
}

TEST(ManPage, ParentsListTheirSubcommandsAndAliasesAreNamed) {
  const std::vector<cli::CommandInfo> commands = shell::commandInfos();
  const Prose none;
  const PageSources sources{&commands, &none, "v1"};
  for (const cli::CommandInfo& command : commands) {
    const std::string page = commandPage(command, none, sources);
    for (const cli::CommandInfo* sub : cli::subcommandsOf(commands, command.path)) {
      EXPECT_NE(page.find(".BR " + roffWord(pageName(sub->slug())) + " (1)."), std::string::npos) << sub->path;
    }
    for (const std::string& alias : command.aliases) {
      EXPECT_NE(page.find("Also run as \\fB" + roffWord(alias) + "\\fR"), std::string::npos) << alias;
    }
  }
  const std::string program = programPage(none, sources);
  for (const cli::CommandInfo& command : commands) {
    if (command.parent().empty()) {
      EXPECT_NE(program.find(".B " + roffWord(command.path) + "\n"), std::string::npos) << command.path;
    }
  }
}

}  // namespace
}  // namespace tamlo::manual
