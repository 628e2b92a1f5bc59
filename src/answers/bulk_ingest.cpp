#include "answers/bulk_ingest.h"

#include <unistd.h>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "answers/batch_poster.h"
#include "core/atomic_file.h"
#include "core/exit_status.h"
#include "core/report_error.h"
#include "folder/interrupt.h"
#include "folder/jobs.h"
#include "folder/progress_file.h"
#include "folder/progress_map.h"
#include "folder/shard.h"
#include "s3/s3_source.h"
#include "source/local_items.h"
#include "text/quote.h"
#include "text/style.h"
#include "text/trim.h"

namespace tamlo::answers {

namespace {

// Flag values are whole seconds or minutes; an absurd one saturates rather than wrapping around.
std::chrono::nanoseconds durationOf(int64_t count, std::chrono::nanoseconds unit) {
  const int64_t perUnit = unit.count();
  if (count > std::numeric_limits<int64_t>::max() / perUnit) return std::chrono::nanoseconds::max();
  if (count < std::numeric_limits<int64_t>::min() / perUnit) return std::chrono::nanoseconds::min();
  return std::chrono::nanoseconds(count * perUnit);
}

bool namesBucket(std::string_view ingestDir) {
  return ingestDir.starts_with("s3://") || ingestDir.starts_with("r2://");
}

// The document waiting for the next one to pass its checks before it is posted.
struct Pending {
  const source::IngestItem* item;
  std::string text;
};

void removeNulBytes(std::string& text) { std::erase(text, '\0'); }

// Where the checks before a post report what they leave out; either side may be called from any worker.
struct PrepareSinks {
  std::function<void(const std::string&)> say;  // a whole status line for standard error
  std::function<void(std::string)> listLarge;   // a line for skipped-large.txt
};

// Fetches an item's text and runs the checks every document passes before it is posted: NUL bytes are
// removed, a blank document is marked done without a post, and documents over the byte cap or the
// per-document cap are left out. Gives the text to post, or nothing.
std::optional<std::string> prepareDocument(const source::IngestItem& item, const BulkOptions& options,
                                           int64_t documentCap, folder::ProgressMap& progress, IngestCounters& counters,
                                           const PrepareSinks& sinks) {
  Result<std::string> fetched = item.fetch();
  if (!fetched) {
    if (!options.quiet) {
      sinks.say(std::string(style::kDim) + "  skip: " + item.id + " (" + fetched.error() + ")" + style::kReset + "\n");
    }
    return std::nullopt;
  }
  std::string text = std::move(fetched).value();
  if (text.find('\0') != std::string::npos) {
    // The service cannot store NUL bytes; the rest of the document is still worth having.
    removeNulBytes(text);
    ++counters.stripped;
  }
  if (trimSpace(text).empty()) {
    // Nothing to ingest, and nothing will change that until the file does.
    progress.record(item.id, item.changeTag);
    return std::nullopt;
  }
  const int64_t size = static_cast<int64_t>(text.size());
  if (options.maxDocBytes > 0 && size > options.maxDocBytes) {
    sinks.listLarge(item.id + "\t" + std::to_string(size));
    return std::nullopt;
  }
  if (size > documentCap) {
    if (!options.quiet) {
      sinks.say(std::string(style::kDim) + "  skip: " + item.id + " (" + std::to_string(size) + " bytes exceeds " +
                std::to_string(documentCap) + " byte per-document cap)" + style::kReset + "\n");
    }
    return std::nullopt;
  }
  return text;
}

// What the workers of a run with several jobs share. Items are handed out in list order and posted as they
// come; `mutex` guards the hand-out, the stop and the skipped list.
struct ParallelIngest {
  const std::vector<source::IngestItem>& items;
  const BulkOptions& options;
  int64_t documentCap;
  folder::ProgressMap& progress;
  IngestCounters& counters;
  BatchPoster& poster;

  std::mutex mutex;
  size_t next = 0;
  bool stopping = false;  // no new work: the cap or a fatal answer; documents in flight still finish
  bool capped = false;
  std::vector<std::string> skipped;
  std::optional<Error> fatal;
};

// The next item of this shard that is not done yet, or nothing once the list is done or the run stops.
const source::IngestItem* nextItem(ParallelIngest& run) {
  std::lock_guard lock(run.mutex);
  while (!run.stopping && run.next < run.items.size()) {
    const source::IngestItem& item = run.items[run.next++];
    if (!folder::inShard(item.id, run.options.shard)) continue;
    if (run.options.resume && run.progress.isDone(item.id, item.changeTag)) continue;
    return &item;
  }
  return nullptr;
}

// Takes a queue slot for a prepared document, unless the document cap is reached: then the run stops and
// the document stays due.
bool takeSlot(ParallelIngest& run) {
  std::lock_guard lock(run.mutex);
  if (run.stopping) return false;
  if (run.options.maxDocs > 0 && run.counters.queued >= run.options.maxDocs) {
    run.capped = true;
    run.stopping = true;
    return false;
  }
  ++run.counters.queued;
  return true;
}

void ingestItems(ParallelIngest& run) {
  const PrepareSinks sinks{
      .say = [&run](const std::string& text) { run.poster.say(text); },
      .listLarge =
          [&run](std::string line) {
            std::lock_guard lock(run.mutex);
            run.skipped.push_back(std::move(line));
          },
  };
  while (const source::IngestItem* item = nextItem(run)) {
    std::optional<std::string> text =
        prepareDocument(*item, run.options, run.documentCap, run.progress, run.counters, sinks);
    if (!text || !takeSlot(run)) continue;
    if (Status posted = run.poster.post(*item, *text); !posted) {
      std::lock_guard lock(run.mutex);
      run.stopping = true;
      if (!run.fatal) run.fatal = posted.failure();
    }
  }
}

// The run's last message, for an error that ends it.
int stopOn(const Error& error, Io io) { return reportError(io.err, error); }

// The end of a pass over every item: skipped-large.txt, the progress file and the summary. Gives the exit
// status: a file the summary would name that could not be written fails the run, and the summary says so
// instead of naming it.
int finishPass(const std::vector<source::IngestItem>& items, std::string_view corpus, const BulkOptions& options,
               folder::ProgressMap& progress, const IngestCounters& counters, const std::vector<std::string>& skipped,
               Io io) {
  int64_t notDone = 0;
  for (const source::IngestItem& item : items) {
    if (folder::inShard(item.id, options.shard) && !progress.isDone(item.id, item.changeTag)) ++notDone;
  }
  bool listed = true;
  if (!skipped.empty()) {
    std::string listing;
    for (const std::string& line : skipped) listing += line + "\n";
    // Made in the working folder, which may be shared: a link planted at the name is replaced, not followed.
    if (Status written = writeFileAtomic(kSkippedLargeFile, listing, 0644, LinkPolicy::ReplaceLink); !written) {
      listed = false;
      io.err << std::string(style::kYellow) + "warning: " + written.error() + style::kReset + "\n";
    }
  }
  bool saved = true;
  if (notDone > 0 || options.shard.count > 1) {
    // A shard never deletes its file: the other shards' items are "not done" from its point of view.
    if (Status s = progress.save(folder::kAnswersProgressFile); !s) {
      saved = false;
      io.err << folder::saveWarning(s.error());
    }
  } else {
    ::unlink(folder::kAnswersProgressFile);
  }
  const int status = listed && saved ? kExitSuccess : kExitFailure;
  if (options.quiet) return status;
  io.err << "\n"
         << style::kGreen << "Done: " << counters.ingested << " documents ingested → corpus " << quote(corpus)
         << style::kReset << "\n";
  if (!skipped.empty()) {
    io.err << style::kYellow << skipped.size() << " documents over --max-doc-bytes " << options.maxDocBytes
           << " were skipped ("
           << (listed ? std::string("listed in ") + kSkippedLargeFile : std::string(kSkippedLargeFile) + " not written")
           << ")" << style::kReset << "\n";
  }
  if (counters.stripped > 0) {
    io.err << style::kDim << "stripped NUL bytes from " << counters.stripped
           << " documents (the server cannot store them)" << style::kReset << "\n";
  }
  if (notDone > 0) {
    io.err << style::kYellow << notDone << " of " << items.size() << " documents are not ingested yet; "
           << (saved ? std::string("progress kept in ") + folder::kAnswersProgressFile + " (use --resume)"
                     : std::string("progress not saved"))
           << style::kReset << "\n";
  }
  return status;
}

}  // namespace

int runBulkIngest(const BulkIngestRequest& request, Io io) {
  Result<std::vector<source::IngestItem>> items = std::vector<source::IngestItem>{};
  if (namesBucket(request.ingestDir)) {
    Result<s3::S3Source> source = s3::prepareS3Source(request.ingestDir, request.s3Endpoint);
    if (!source) return stopOn(source.failure(), io);
    items = s3::listS3Source(*source);
  } else {
    items = source::localIngestItems(request.ingestDir);
  }
  if (!items) {
    io.err << "error: list " << request.ingestDir << ": " << items.error() << "\n";
    return exitStatusFor(items.failure());
  }
  auto shard = folder::parseShard(request.shard);
  if (!shard) return stopOn(shard.failure(), io);
  const BulkOptions options{
      .resume = request.resume,
      .jobs = request.jobs,
      .maxDocs = request.maxDocs,
      .maxDocBytes = request.maxDocBytes,
      .quiet = request.quiet,
      .async =
          AsyncJobs{
              .enabled = request.async,
              .pollInterval = durationOf(request.asyncPollSeconds, std::chrono::seconds(1)),
              .jobTimeout = durationOf(request.asyncTimeoutMinutes, std::chrono::minutes(1)),
          },
      .shard = *shard,
  };
  return runBulkIngestWith(request.baseUrl, request.apiKey, request.corpus, *items, options, io);
}

int runBulkIngestWith(std::string_view baseUrl, std::string_view apiKey, std::string_view corpus,
                      const std::vector<source::IngestItem>& items, const BulkOptions& options, Io io) {
  return runBulkIngestWith(applianceBatchCalls(std::string(baseUrl), std::string(apiKey)), corpus, items, options, io);
}

namespace {

// How the pass over the items ended before the closing steps.
struct PassEnd {
  bool capped = false;
  std::optional<Error> fatal;
  std::vector<std::string> skipped;
};

// One document at a time, in list order: a queued document is posted only once the next one has passed its
// checks, so at most two texts are held.
PassEnd ingestInOrder(const std::vector<source::IngestItem>& items, const BulkOptions& options, int64_t documentCap,
                      folder::ProgressMap& progress, IngestCounters& counters, BatchPoster& poster) {
  PassEnd end;
  const PrepareSinks sinks{
      .say = [&poster](const std::string& text) { poster.say(text); },
      .listLarge = [&end](std::string line) { end.skipped.push_back(std::move(line)); },
  };
  std::optional<Pending> pending;
  for (const source::IngestItem& item : items) {
    if (!folder::inShard(item.id, options.shard)) continue;
    if (options.maxDocs > 0 && counters.queued >= options.maxDocs) {
      end.capped = true;
      break;
    }
    if (options.resume && progress.isDone(item.id, item.changeTag)) continue;

    std::optional<std::string> text = prepareDocument(item, options, documentCap, progress, counters, sinks);
    if (!text) continue;
    // The queued document goes out only now that the next one has passed its checks.
    if (pending) {
      if (Status posted = poster.post(*pending->item, pending->text); !posted) {
        end.fatal = posted.failure();
        return end;
      }
      pending.reset();
    }
    pending = Pending{&item, std::move(text).value()};
    ++counters.queued;
  }
  if (pending) {
    if (Status posted = poster.post(*pending->item, pending->text); !posted) end.fatal = posted.failure();
  }
  return end;
}

// Up to options.jobs documents in flight, each fetched, checked and posted by its own worker; results are
// written and recorded in the order the posts complete. The cap and a fatal answer stop new work and let
// the documents in flight finish.
PassEnd ingestInParallel(const std::vector<source::IngestItem>& items, const BulkOptions& options, int64_t documentCap,
                         folder::ProgressMap& progress, IngestCounters& counters, BatchPoster& poster) {
  ParallelIngest run{.items = items,
                     .options = options,
                     .documentCap = documentCap,
                     .progress = progress,
                     .counters = counters,
                     .poster = poster};
  folder::runWorkers(options.jobs, [&run] { ingestItems(run); });
  return PassEnd{.capped = run.capped, .fatal = std::move(run.fatal), .skipped = std::move(run.skipped)};
}

}  // namespace

int runBulkIngestWith(const BatchCalls& calls, std::string_view corpus, const std::vector<source::IngestItem>& items,
                      const BulkOptions& options, Io io) {
  if (items.empty()) {
    io.err << "no files found\n";
    return kExitSuccess;
  }
  folder::ProgressMap progress(
      options.resume ? folder::loadProgress(folder::kAnswersProgressFile).value_or(folder::ProgressEntries{})
                     : folder::ProgressEntries{});
  auto guard =
      folder::InterruptGuard::install(folder::saveProgressOnInterrupt(progress, folder::kAnswersProgressFile, io.err));
  if (!guard) return stopOn(guard.failure(), io);
  // Every document posted from here on is recorded only in this file. When it cannot be written (a full
  // disk, a folder that is not writable), stop before the first post rather than post documents that a
  // --resume would post again. A check, not one of the run's saves: the first document is still recorded
  // at once.
  if (Status saved = progress.saveOutsideSchedule(folder::kAnswersProgressFile); !saved) {
    return stopOn(propagate(saved.failure(), kSaveProgressFailed), io);
  }

  const int64_t documentCap = options.async.enabled ? kAsyncDocumentCap : kSyncDocumentCap;
  IngestCounters counters;
  BatchPoster poster(calls, std::string(corpus), options.async, options.quiet, progress, counters, io);
  const PassEnd end = options.jobs > 1 ? ingestInParallel(items, options, documentCap, progress, counters, poster)
                                       : ingestInOrder(items, options, documentCap, progress, counters, poster);
  if (end.fatal) {
    // Documents recorded after the last save (those in flight when the run stopped, or those between two
    // saves of the schedule) must not be posted again by --resume. A save that already failed is the
    // error reported below, not a warning as well.
    Status saved = progress.save(folder::kAnswersProgressFile);
    if (!saved && !end.fatal->message.starts_with(kSaveProgressFailed)) io.err << folder::saveWarning(saved.error());
    return stopOn(*end.fatal, io);
  }

  if (end.capped) {
    Status saved = progress.save(folder::kAnswersProgressFile);
    if (!saved) io.err << folder::saveWarning(saved.error());
    if (!options.quiet) {
      io.err << "\n"
             << style::kYellow << "stopped: reached --max-docs cap (" << options.maxDocs << " docs, "
             << counters.ingested << " ingested). Resume with --resume, or raise --max-docs." << style::kReset << "\n";
    }
    return saved ? kExitSuccess : kExitFailure;
  }
  return finishPass(items, corpus, options, progress, counters, end.skipped, io);
}

}  // namespace tamlo::answers
