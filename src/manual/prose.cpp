#include "manual/prose.h"

#include <algorithm>

#include "manual/roff_text.h"

namespace tamlo::manual {

namespace {

constexpr std::string_view kIndent = "    ";
constexpr std::string_view kCommandMark = "$ ";

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

const std::vector<std::string_view>& proseSectionNames() {
  static const std::vector<std::string_view> kNames = {"DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS",
                                                       "EXAMPLES"};
  return kNames;
}

Result<Prose> parseProse(std::string_view text) {
  Prose prose;
  ProseSection* section = nullptr;
  ProseBlock* block = nullptr;  // the block the next line may continue
  const std::vector<std::string_view> lines = splitLines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    const std::string where = "line " + std::to_string(n + 1) + ": ";
    if (line.starts_with("# ")) {
      const std::string_view name = line.substr(2);
      const auto& names = proseSectionNames();
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        return makeError(where + "unknown section \"" + std::string(name) + "\"");
      }
      section = &prose[std::string(name)];
      block = nullptr;
      continue;
    }
    if (line.empty()) {
      block = nullptr;
      continue;
    }
    if (section == nullptr) return makeError(where + "text before the first section");
    if (line.starts_with(kIndent)) {
      if (block == nullptr || block->kind == ProseBlock::Kind::Example) {
        return makeError(where + "an indented line belongs under a term");
      }
      if (block->kind == ProseBlock::Kind::Paragraph) {
        // The line above was the term this meaning belongs to.
        block->kind = ProseBlock::Kind::Term;
        block->term = std::move(block->lines.back());
        block->lines.clear();
      }
      block->lines.emplace_back(line.substr(kIndent.size()));
      continue;
    }
    const ProseBlock::Kind kind =
        line.starts_with(kCommandMark) ? ProseBlock::Kind::Example : ProseBlock::Kind::Paragraph;
    const std::string_view content = kind == ProseBlock::Kind::Example ? line.substr(kCommandMark.size()) : line;
    if (block == nullptr || kind == ProseBlock::Kind::Paragraph || block->kind != kind) {
      section->push_back(ProseBlock{kind, {}, {}});
      block = &section->back();
    }
    block->lines.emplace_back(content);
  }
  return prose;
}

std::string renderProse(const ProseSection& section) {
  std::string out;
  for (const ProseBlock& b : section) {
    switch (b.kind) {
      case ProseBlock::Kind::Paragraph:
        out += ".PP\n";
        for (const std::string& l : b.lines) out += roffLine(l) + "\n";
        break;
      case ProseBlock::Kind::Term:
        out += ".TP\n" + roffLine(b.term) + "\n";
        for (const std::string& l : b.lines) out += roffLine(l) + "\n";
        break;
      case ProseBlock::Kind::Example:
        out += ".PP\n.RS 4\n.EX\n";
        for (const std::string& l : b.lines) out += roffWord(l) + "\n";
        out += ".EE\n.RE\n";
        break;
    }
  }
  return out;
}

}  // namespace tamlo::manual
