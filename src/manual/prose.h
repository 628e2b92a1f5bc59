// The hand-written part of a man page: sections of plain text in a small format, kept beside the
// generator. Flags, defaults, synopses and summaries never appear here; they come from the program.
//
//   # SECTION NAME          starts a section (DESCRIPTION, ENVIRONMENT, FILES, EXIT STATUS, EXAMPLES)
//   text                    a paragraph: one line each, so that a paragraph is found without reflowing
//   TERM                    a line followed by lines indented by four spaces: a term and its meaning
//       meaning
//   $ tamlo-cli ...         a command, shown as typed; consecutive ones form one example block
//
// `literal` sets a span in bold.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tamlo::manual {

struct ProseBlock {
  enum class Kind { Paragraph, Term, Example };
  Kind kind = Kind::Paragraph;
  std::string term;                // Term only
  std::vector<std::string> lines;  // the paragraph, the meaning, or the commands
};

using ProseSection = std::vector<ProseBlock>;

// Sections by name.
using Prose = std::map<std::string, ProseSection, std::less<>>;

// The section names a page may hold, in page order.
const std::vector<std::string_view>& proseSectionNames();

// Errors name the line ("line 3: text before the first section").
Result<Prose> parseProse(std::string_view text);

// The roff of one section's blocks.
std::string renderProse(const ProseSection& section);

}  // namespace tamlo::manual
