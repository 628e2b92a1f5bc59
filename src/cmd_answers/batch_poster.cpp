#include "cmd_answers/batch_poster.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <utility>

#include "core/fd_output.h"
#include "pace/retry_hint.h"
#include "resumable/progress_file.h"
#include "text/duration.h"
#include "text/json_untyped.h"
#include "text/style.h"
#include "text/trim.h"

namespace tamlo::answers {

void BatchPoster::say(const std::string& text) {
  std::lock_guard lock(streams_);
  io_.err << text;
}

bool isEdgeStatus(long status) {
  switch (status) {
    case 429:
    case 502:
    case 503:
    case 504:
    case 522:
    case 523:
    case 524: return true;
    default: return false;
  }
}

BatchPoster::BatchPoster(const BatchCalls& calls, std::string corpus, AsyncJobs async, bool quiet,
                         resumable::ProgressMap& progress, IngestCounters& counters, Io io, pace::PaceClock paceClock)
    : calls_(calls),
      corpus_(std::move(corpus)),
      async_(async),
      quiet_(quiet),
      progress_(progress),
      counters_(counters),
      io_(io),
      paced_(std::move(paceClock)) {}

void BatchPoster::findConcurrency(resumable::HandOutLimit& handOut, int most) {
  paced_.findConcurrency(most, [&handOut](int inHand) { handOut.set(inHand); });
}

Status BatchPoster::post(const source::IngestItem& item, std::string_view text) {
  const std::vector<BatchDocument> documents{{item.name, std::string(text)}};
  BatchOutcome outcome;
  for (int attempt = 1; attempt <= pace::kRetryAttempts; ++attempt) {
    const pace::PacedCalls::Ticket ticket = paced_.acquire();
    outcome = postBatch(calls_, corpus_, documents, async_);
    const pace::RetryHint hint = pace::readRetryHint(outcome.headers, std::chrono::system_clock::now());
    const bool accepted = !outcome.error && !isEdgeStatus(outcome.status);
    const bool overLimit = !outcome.error && outcome.status == 429;
    // A 429, or any edge answer that names a time, is the service asking every caller to slow down.
    paced_.ended(ticket,
                 accepted                                     ? pace::CallVerdict::Accepted
                 : !outcome.error && (overLimit || hint.wait) ? pace::CallVerdict::HoldEveryone
                                                              : pace::CallVerdict::Unjudged,
                 overLimit, hint);
    if (accepted || attempt == pace::kRetryAttempts) break;
    const std::chrono::nanoseconds wait = pace::retryWait(attempt, hint.wait);
    if (!quiet_) {
      std::ostringstream line;
      line << style::kDim << "  retry " << attempt << "/" << pace::kRetryAttempts
           << ": batch post err=" << outcome.error.value_or("<nil>") << " status=" << outcome.status << ", waiting "
           << formatDuration(wait) << style::kReset << "\n";
      say(line.str());
    }
    paced_.waitingOutRetry(1);
    calls_.sleep(wait);
    paced_.waitingOutRetry(-1);
  }

  if (outcome.error) {
    std::ostringstream line;
    line << style::kDim << "  skip (network error after " << pace::kRetryAttempts << " attempts): " << *outcome.error
         << style::kReset << "\n";
    say(line.str());
    return Status::success();
  }
  if (outcome.status >= 200 && outcome.status <= 299) {
    return accept(item, outcome, documents.size());
  }
  if (isEdgeStatus(outcome.status)) {
    std::ostringstream line;
    line << style::kDim << "  skip (edge error " << outcome.status << " persisted after " << pace::kRetryAttempts
         << " attempts): " << trimSpace(outcome.body) << style::kReset << "\n";
    say(line.str());
    return Status::success();
  }
  if (Status saved = progress_.save(resumable::kAnswersProgressFile); !saved)
    say(resumable::saveWarning(saved.error()));
  return makeError("appliance returned " + std::to_string(outcome.status) + ": " +
                   std::string(trimSpace(outcome.body)));
}

Status BatchPoster::accept(const source::IngestItem& item, const BatchOutcome& outcome, size_t batchSize) {
  const json::Value* result = nullptr;
  if (const json::Value* list = outcome.parsed.isObject() ? outcome.parsed.find("documents") : nullptr;
      list != nullptr && list->isArray() && !list->items().empty() && list->items().front().isObject()) {
    result = &list->items().front();
  }
  std::string line = "null";
  std::string failure;
  if (result == nullptr) {
    failure = "no result returned";
  } else if (auto encoded = json::encodeUntyped(*result)) {
    line = std::move(encoded).value();
    if (const json::Value* error = result->find("error"); error != nullptr && error->isString()) failure = error->str();
  } else {
    // A number no double can hold makes the whole answer undecodable, as if it had carried no result.
    failure = "no result returned";
  }
  auto writeLine = [&] {
    std::lock_guard lock(streams_);
    io_.out << line + "\n";
    return flushChecked(io_.out);
  };
  if (failure.empty()) {
    // The line is written through and the item marked done under the progress lock, so an interrupt's save
    // sees both or neither and never cuts the line in half.
    if (Status written = progress_.recordAfter(item.id, item.changeTag, writeLine); !written) return written;
    ++counters_.ingested;
  } else {
    if (Status written = writeLine(); !written) return written;
    if (!quiet_) {
      say(std::string(style::kYellow) + "  FAILED: " + item.id + " (" + failure +
          ") — not marked done, --resume will retry it" + style::kReset + "\n");
    }
  }
  if (Status saved = progress_.saveIfDue(resumable::kAnswersProgressFile); !saved) {
    return propagate(saved.failure(), kSaveProgressFailed);
  }
  if (quiet_) return Status::success();
  const size_t failed = failure.empty() ? 0 : 1;
  std::ostringstream status;
  if (failed == 0) {
    status << style::kGreen << "✓ ingested batch of " << batchSize << " — " << counters_.ingested.load() << "/"
           << counters_.queued.load() << " done" << style::kReset << "\n";
  } else {
    status << style::kYellow << "  batch of " << batchSize << ": " << batchSize - failed << " ingested, " << failed
           << " failed — " << counters_.ingested.load() << "/" << counters_.queued.load() << " done" << style::kReset
           << "\n";
  }
  say(status.str());
  return Status::success();
}

}  // namespace tamlo::answers
