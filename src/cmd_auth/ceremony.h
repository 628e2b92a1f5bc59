// The certificate ceremony on standard error: each step is announced, then its line is rewritten in
// place with a tick or a cross, and a framed summary closes a successful run. Scripts use --quiet and
// never see any of it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace tamlo::auth {

// "  <label>..." padded to its column, with no line feed: the cursor waits for the outcome.
void announceStep(std::ostream& err, std::string_view label);
// Pauses briefly, so that each step can be seen, then rewrites the step line with a green tick.
void markStepDone(std::ostream& err, std::string_view label);
// Rewrites the step line with a red cross and shows the error in red below it.
void ceremonyFail(std::ostream& err, std::string_view label, std::string_view error);

struct SummaryFields {
  std::string identity;
  std::string serial;
  std::string expires;  // "October 14, 2026 (89 days)"
};

// The closing frame: 45 columns inside, each value left-aligned in a 32-column field after its label.
// A longer value is not cut; it pushes its line's right edge outward.
std::string framedSummary(const SummaryFields& fields);

}  // namespace tamlo::auth
