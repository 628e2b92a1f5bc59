// Output and exit status for the outcome of one query or single-ingest call.
#pragma once

#include <string>
#include <string_view>

#include "core/io.h"
#include "core/result.h"
#include "corpus/corpus_call.h"

namespace tamlo::answers {

// A failed call is reported and gives its status; an appliance without a language model puts the reason
// on stdout and gives 1; a document prints the status line (unless quiet) and the body, and gives 0.
int emitWield(const Result<corpus::CorpusReply>& outcome, bool quiet, std::string_view label, Io io);

}  // namespace tamlo::answers
