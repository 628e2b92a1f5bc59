#include "answers/bulk_ingest.h"

#include <unistd.h>

#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "answers/batch_poster.h"
#include "source/local_items.h"
#include "core/atomic_file.h"
#include "core/exit_status.h"
#include "folder/interrupt.h"
#include "folder/progress_file.h"
#include "folder/progress_map.h"
#include "s3/s3_source.h"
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

// The run's last message, for an error that ends it.
int stopOn(const Error& error, Io io) {
  io.err << "error: " + error.message + "\n";
  return exitStatusFor(error);
}

// The end of a pass over every item: skipped-large.txt, the progress file and the summary.
void finishPass(const std::vector<source::IngestItem>& items, std::string_view corpus, const BulkOptions& options,
                folder::ProgressMap& progress, const IngestCounters& counters,
                const std::vector<std::string>& skipped, Io io) {
  int64_t notDone = 0;
  for (const source::IngestItem& item : items) {
    if (folder::inShard(item.id, options.shard) && !progress.isDone(item.id, item.changeTag)) ++notDone;
  }
  if (!skipped.empty()) {
    std::string listing;
    for (const std::string& line : skipped) listing += line + "\n";
    // Like the progress file, a failed write is not reported: the summary still names the documents' count.
    (void)writeFileAtomic(kSkippedLargeFile, listing, 0644);
  }
  if (notDone > 0 || options.shard.count > 1) {
    // A shard never deletes its file: the other shards' items are "not done" from its point of view.
    (void)progress.save(folder::kAnswersProgressFile);
  } else {
    ::unlink(folder::kAnswersProgressFile);
  }
  if (options.quiet) return;
  io.err << "\n"
         << style::kGreen << "Done: " << counters.ingested << " documents ingested → corpus " << quote(corpus)
         << style::kReset << "\n";
  if (!skipped.empty()) {
    io.err << style::kYellow << skipped.size() << " documents over --max-doc-bytes " << options.maxDocBytes
           << " were skipped (listed in " << kSkippedLargeFile << ")" << style::kReset << "\n";
  }
  if (counters.stripped > 0) {
    io.err << style::kDim << "stripped NUL bytes from " << counters.stripped
           << " documents (the server cannot store them)" << style::kReset << "\n";
  }
  if (notDone > 0) {
    io.err << style::kYellow << notDone << " of " << items.size()
           << " documents are not ingested yet; progress kept in " << folder::kAnswersProgressFile << " (use --resume)"
           << style::kReset << "\n";
  }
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

  const int64_t documentCap = options.async.enabled ? kAsyncDocumentCap : kSyncDocumentCap;
  IngestCounters counters;
  BatchPoster poster(calls, std::string(corpus), options.async, options.quiet, progress, counters, io);
  std::vector<std::string> skipped;
  std::optional<Pending> pending;
  bool capped = false;

  for (const source::IngestItem& item : items) {
    if (!folder::inShard(item.id, options.shard)) continue;
    if (options.maxDocs > 0 && counters.queued >= options.maxDocs) {
      capped = true;
      break;
    }
    if (options.resume && progress.isDone(item.id, item.changeTag)) continue;

    Result<std::string> fetched = item.fetch();
    if (!fetched) {
      if (!options.quiet) {
        io.err << style::kDim << "  skip: " << item.id << " (" << fetched.error() << ")" << style::kReset << "\n";
      }
      continue;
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
      continue;
    }
    const int64_t size = static_cast<int64_t>(text.size());
    if (options.maxDocBytes > 0 && size > options.maxDocBytes) {
      skipped.push_back(item.id + "\t" + std::to_string(size));
      continue;
    }
    if (size > documentCap) {
      if (!options.quiet) {
        io.err << style::kDim << "  skip: " << item.id << " (" << size << " bytes exceeds " << documentCap
               << " byte per-document cap)" << style::kReset << "\n";
      }
      continue;
    }
    // The queued document goes out only now that the next one has passed its checks.
    if (pending) {
      if (Status posted = poster.post(*pending->item, pending->text); !posted) return stopOn(posted.failure(), io);
      pending.reset();
    }
    pending = Pending{&item, std::move(text)};
    ++counters.queued;
  }
  if (pending) {
    if (Status posted = poster.post(*pending->item, pending->text); !posted) return stopOn(posted.failure(), io);
    pending.reset();
  }

  if (capped) {
    (void)progress.save(folder::kAnswersProgressFile);
    if (!options.quiet) {
      io.err << "\n"
             << style::kYellow << "stopped: reached --max-docs cap (" << options.maxDocs << " docs, "
             << counters.ingested << " ingested). Resume with --resume, or raise --max-docs." << style::kReset << "\n";
    }
    return kExitSuccess;
  }
  finishPass(items, corpus, options, progress, counters, skipped, io);
  return kExitSuccess;
}

}  // namespace tamlo::answers
