#include "cmd_answers/bulk_ingest.h"

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "cmd_answers/batch_poster.h"
#include "core/atomic_file.h"
#include "core/exit_status.h"
#include "core/report_error.h"
#include "resumable/hand_out_limit.h"
#include "resumable/progress_file.h"
#include "resumable/progress_map.h"
#include "resumable/resumable_run.h"
#include "resumable/shard.h"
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
                                           int64_t documentCap, resumable::ProgressMap& progress,
                                           IngestCounters& counters, const PrepareSinks& sinks) {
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

// A document that passed its checks, ready to post. It holds its own item: the source hands out each item
// once, and a listing read page by page keeps no list for it to point into.
struct Document {
  source::IngestItem item;
  std::string text;
};

// The run's last message, for an error that ends it.
int stopOn(const Error& error, Io io) { return reportError(io.err, error); }

// A listing that failed, wherever it failed: the same words before the run as during it.
Error listFailure(const Error& error, std::string_view listed) {
  return propagate(error, "list " + std::string(listed) + ": ");
}

// The item pulled before the run started, then the rest of the source.
class AfterFirst final : public resumable::ItemSource<source::IngestItem> {
 public:
  AfterFirst(source::IngestItem first, resumable::ItemSource<source::IngestItem>& rest)
      : first_(std::move(first)), rest_(rest) {}
  Result<std::optional<source::IngestItem>> next() override {
    if (!first_) return rest_.next();
    Result<std::optional<source::IngestItem>> item(std::move(first_));
    first_.reset();
    return item;
  }

 private:
  std::optional<source::IngestItem> first_;
  resumable::ItemSource<source::IngestItem>& rest_;
};

// Bulk ingest as the engine sees it: items fetched, checked and posted one document per batch; results
// written and recorded in the order the posts complete.
class BulkIngest final : public resumable::RunMode<source::IngestItem, Document> {
 public:
  BulkIngest(std::string_view corpus, std::string_view listed, const BulkOptions& options,
             resumable::ProgressMap& progress, IngestCounters& counters, BatchPoster& poster, Io io)
      : corpus_(corpus),
        source_(listed),
        options_(options),
        documentCap_(options.async.enabled ? kAsyncDocumentCap : kSyncDocumentCap),
        progress_(progress),
        counters_(counters),
        poster_(poster),
        io_(io) {}

  std::string key(const source::IngestItem& item) const override { return item.id; }
  std::string fingerprint(const source::IngestItem& item) const override { return item.changeTag; }

  std::optional<Document> prepare(const source::IngestItem& item, std::string /*fingerprint*/) override {
    const PrepareSinks sinks{
        .say = [this](const std::string& text) { poster_.say(text); },
        .listLarge =
            [this](std::string line) {
              std::lock_guard lock(mutex_);
              skipped_.push_back(std::move(line));
            },
    };
    std::optional<std::string> text = prepareDocument(item, options_, documentCap_, progress_, counters_, sinks);
    if (!text) return std::nullopt;
    return Document{item, std::move(text).value()};
  }

  void admitted(Document& /*document*/) override { ++counters_.queued; }

  std::optional<resumable::RunFailure> process(Document& document) override {
    Status posted = poster_.post(document.item, document.text);
    if (posted) return std::nullopt;
    const Error& error = posted.failure();
    // A save that already failed is the error reported, not a warning as well.
    return resumable::RunFailure{.text = "error: " + error.message + "\n",
                                 .status = exitStatusFor(error),
                                 .warnIfSaveFails = !error.message.starts_with(kSaveProgressFailed)};
  }

  // A page of the listing that failed after the first: the line a listing that fails at once prints. The
  // documents handed out before it still finish, and the closing save keeps them for --resume.
  resumable::RunFailure sourceFailure(const Error& error) override {
    const Error failed = listFailure(error, source_);
    return resumable::RunFailure{.text = "error: " + failed.message + "\n", .status = exitStatusFor(failed)};
  }

  std::string cappedText() override {
    if (options_.quiet) return "";
    std::ostringstream text;
    text << "\n"
         << style::kYellow << "stopped: reached --max-docs cap (" << options_.maxDocs << " docs, " << counters_.ingested
         << " ingested). Resume with --resume, or raise --max-docs." << style::kReset << "\n";
    return text.str();
  }

  void beforeClosingPass(const resumable::PassEnd& /*end*/) override {
    if (skipped_.empty()) return;
    std::string listing;
    for (const std::string& line : skipped_) listing += line + "\n";
    // Made in the working folder, which may be shared: a link planted at the name is replaced, not followed.
    if (Status written = writeFileAtomic(kSkippedLargeFile, listing, 0644, LinkPolicy::ReplaceLink); !written) {
      listed_ = false;
      io_.err << std::string(style::kYellow) + "warning: " + written.error() + style::kReset + "\n";
    }
  }

  // The summary. A file it would name that could not be written fails the run, and it says so instead of
  // naming it.
  int passEnded(const resumable::PassEnd& end) override {
    const int status = listed_ && end.progressSaved ? kExitSuccess : kExitFailure;
    if (options_.quiet) return status;
    io_.err << "\n"
            << style::kGreen << "Done: " << counters_.ingested << " documents ingested → corpus " << quote(corpus_)
            << style::kReset << "\n";
    if (!skipped_.empty()) {
      io_.err << style::kYellow << skipped_.size() << " documents over --max-doc-bytes " << options_.maxDocBytes
              << " were skipped ("
              << (listed_ ? std::string("listed in ") + kSkippedLargeFile
                          : std::string(kSkippedLargeFile) + " not written")
              << ")" << style::kReset << "\n";
    }
    if (counters_.stripped > 0) {
      io_.err << style::kDim << "stripped NUL bytes from " << counters_.stripped
              << " documents (the server cannot store them)" << style::kReset << "\n";
    }
    if (end.notDone > 0) {
      io_.err << style::kYellow << end.notDone << " of " << end.seen << " documents are not ingested yet; "
              << (end.progressSaved
                      ? std::string("progress kept in ") + resumable::kAnswersProgressFile + " (use --resume)"
                      : std::string("progress not saved"))
              << style::kReset << "\n";
    }
    return status;
  }

 private:
  std::string_view corpus_;
  std::string_view source_;  // what was listed, for a listing error
  const BulkOptions& options_;
  int64_t documentCap_;
  resumable::ProgressMap& progress_;
  IngestCounters& counters_;
  BatchPoster& poster_;
  Io io_;

  std::mutex mutex_;  // the skipped list
  std::vector<std::string> skipped_;
  bool listed_ = true;
};

}  // namespace

int runBulkIngest(const BulkIngestRequest& request, Io io) {
  // The whole plan is settled before the first file is walked or the first page listed: a typo in a flag
  // never costs a listing.
  auto shard = resumable::parseShard(request.shard);
  if (!shard) return stopOn(shard.failure(), io);
  std::optional<s3::S3Source> bucket;
  if (namesBucket(request.ingestDir)) {
    Result<s3::S3Source> prepared = s3::prepareS3Source(request.ingestDir, request.s3Endpoint);
    if (!prepared) return stopOn(prepared.failure(), io);
    bucket = std::move(prepared).value();
  }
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

  if (bucket) {
    // Listed page by page as the run asks for items: the first document is posted long before a large
    // bucket is listed to its end.
    s3::S3ItemPages items = s3::s3Items(*bucket);
    return runBulkIngestFrom(applianceBatchCalls(request.baseUrl, request.apiKey), request.corpus, items,
                             request.ingestDir, options, io);
  }
  Result<std::vector<source::IngestItem>> items = source::localIngestItems(request.ingestDir);
  if (!items) return stopOn(listFailure(items.failure(), request.ingestDir), io);
  return runBulkIngestWith(request.baseUrl, request.apiKey, request.corpus, *items, options, io);
}

int runBulkIngestWith(std::string_view baseUrl, std::string_view apiKey, std::string_view corpus,
                      const std::vector<source::IngestItem>& items, const BulkOptions& options, Io io) {
  return runBulkIngestWith(applianceBatchCalls(std::string(baseUrl), std::string(apiKey)), corpus, items, options, io);
}

int runBulkIngestWith(const BatchCalls& calls, std::string_view corpus, const std::vector<source::IngestItem>& items,
                      const BulkOptions& options, Io io) {
  resumable::ListSource<source::IngestItem> held(items);
  return runBulkIngestFrom(calls, corpus, held, "", options, io);
}

int runBulkIngestFrom(const BatchCalls& calls, std::string_view corpus,
                      resumable::ItemSource<source::IngestItem>& items, std::string_view listed,
                      const BulkOptions& options, Io io) {
  // The first item is pulled before anything else: an empty listing, or one whose first page fails, ends
  // before the progress file or the signals are touched, as when the whole list was read first.
  Result<std::optional<source::IngestItem>> first = items.next();
  if (!first) return stopOn(listFailure(first.failure(), listed), io);
  if (!*first) {
    io.err << "no files found\n";
    return kExitSuccess;
  }
  // --jobs auto: every worker is started, and the poster finds how many documents are in hand at once.
  resumable::HandOutLimit handOut(static_cast<int>(resumable::kMaxJobs));
  const bool findJobs = options.jobs == resumable::kAutoJobs;
  resumable::RunControl control(resumable::RunPlan{.progressPath = resumable::kAnswersProgressFile,
                                                   .resume = options.resume,
                                                   .jobs = findJobs ? static_cast<int>(resumable::kMaxJobs)
                                                                    : static_cast<int>(options.jobs),
                                                   .shard = options.shard,
                                                   .cap = options.maxDocs,
                                                   .capCheck = resumable::CapCheck::BeforeNextItem,
                                                   // The one-at-a-time order: a document is posted once the next
                                                   // one passed its checks. Several workers have no order to keep.
                                                   .holdOnePrepared = options.jobs == 1,
                                                   .replacedFiles = {kSkippedLargeFile},
                                                   .handOutLimit = findJobs ? &handOut : nullptr},
                                io);
  if (Status installed = control.installInterruptHandler({}); !installed) return stopOn(installed.failure(), io);
  // Every document posted from here on is recorded only in this file. When it cannot be written (a full
  // disk, a folder that is not writable), stop before the first post rather than post documents that a
  // --resume would post again. A check, not one of the run's saves: the first document is still recorded
  // at once.
  if (Status saved = control.checkProgressWritable(); !saved) {
    return stopOn(propagate(saved.failure(), kSaveProgressFailed), io);
  }
  // Each accepted document's mark is appended as its line is written; one that cannot be ends the run, since
  // a hard kill would then post again every document after it. So does a marks file that cannot be made.
  if (Status started = control.startJournal(nullptr, true).marks; !started) {
    return stopOn(propagate(started.failure(), kSaveProgressFailed), io);
  }

  IngestCounters counters;
  BatchPoster poster(calls, std::string(corpus), options.async, options.quiet, control.progress(), counters, io);
  if (findJobs) poster.findConcurrency(handOut, static_cast<int>(resumable::kMaxJobs));
  BulkIngest mode(corpus, listed, options, control.progress(), counters, poster, io);
  AfterFirst source(std::move(**first), items);
  return resumable::ResumableRun<source::IngestItem, Document>(control, source, mode).run();
}

}  // namespace tamlo::answers
