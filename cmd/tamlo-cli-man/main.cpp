// Writes the man pages, tamlo-cli.1 and one per command, from the program's own command table and the
// prose in pages/. Run by the build; usage: tamlo-cli-man PAGES_DIR OUT_DIR
#include <iostream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "core/atomic_file.h"
#include "core/path.h"
#include "core/read_file.h"
#include "manual/man_page.h"
#include "manual/prose.h"
#include "shell/command_table.h"

namespace {

using tamlo::Result;
using tamlo::manual::Prose;

// A page without prose of its own is still complete: the shared sections and its summary fill it in.
Result<Prose> loadProse(const std::string& dir, const std::string& stem, bool required) {
  const std::string path = tamlo::joinPath({dir, stem + ".txt"});
  Result<std::string> text = tamlo::readWholeFile(path);
  if (!text) {
    if (!required) return Prose{};
    return tamlo::makeError(text.error());
  }
  Result<Prose> prose = tamlo::manual::parseProse(*text);
  if (!prose) return tamlo::makeError(path + ": " + prose.error());
  return prose;
}

bool writePage(const std::string& dir, const std::string& name, const std::string& roff) {
  const std::string path = tamlo::joinPath({dir, name + ".1"});
  if (tamlo::Status s = tamlo::writeFileAtomic(path, roff, 0644); !s) {
    std::cerr << "tamlo-cli-man: " << s.error() << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tamlo-cli-man PAGES_DIR OUT_DIR\n";
    return 2;
  }
  const std::string pagesDir = argv[1];
  const std::string outDir = argv[2];
  if (tamlo::Status s = tamlo::ensureDir(outDir, 0755); !s) {
    std::cerr << "tamlo-cli-man: " << s.error() << "\n";
    return 1;
  }

  Result<Prose> shared = loadProse(pagesDir, "common", true);
  Result<Prose> program = loadProse(pagesDir, "tamlo-cli", true);
  for (const auto* r : {&shared, &program}) {
    if (!*r) {
      std::cerr << "tamlo-cli-man: " << r->error() << "\n";
      return 1;
    }
  }
  const std::vector<tamlo::cli::CommandInfo> commands = tamlo::shell::commandInfos();
  const tamlo::manual::PageSources sources{&commands, &*shared, tamlo::build::kVersion};

  if (!writePage(outDir, "tamlo-cli", tamlo::manual::programPage(*program, sources))) return 1;
  for (const tamlo::cli::CommandInfo& command : commands) {
    const std::string name = tamlo::manual::pageName(command.slug());
    Result<Prose> prose = loadProse(pagesDir, name, false);
    if (!prose) {
      std::cerr << "tamlo-cli-man: " << prose.error() << "\n";
      return 1;
    }
    if (!writePage(outDir, name, tamlo::manual::commandPage(command, *prose, sources))) return 1;
  }
  return 0;
}
