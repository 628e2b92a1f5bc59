#include "embed/folder_embed.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/exit_status.h"
#include "core/path.h"
#include "core/report_error.h"
#include "embed/grpc_status.h"
#include "embed/jsonl_line.h"
#include "embed/jsonl_output.h"
#include "embedding/embed_call.h"
#include "embedding/embed_channel.h"
#include "embedding/vector_json.h"
#include "folder/interrupt.h"
#include "folder/jobs.h"
#include "folder/progress_file.h"
#include "folder/progress_map.h"
#include "folder/shard.h"
#include "net/grpc_error.h"
#include "source/collect_files.h"
#include "source/read_text.h"
#include "text/duration.h"
#include "text/style.h"
#include "text/trim.h"

namespace tamlo::embed {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultOutput = "embeddings.jsonl";
constexpr int kBarCells = 20;

std::string format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The run's duration for the Done line: to the nearest millisecond, halves away from zero.
std::chrono::nanoseconds roundedToMillis(Clock::duration d) {
  constexpr int64_t kMs = 1000000;
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  const int64_t rest = ns % kMs;
  return std::chrono::nanoseconds(rest + rest < kMs ? ns - rest : ns + kMs - rest);
}

std::string estimateLines(int64_t estimate, int64_t total, int64_t maxTokens) {
  std::string s = style::kDim;
  s += "estimate: ~" + std::to_string(estimate) + " tokens across " + std::to_string(total) + " files";
  s += style::kReset;
  s += '\n';
  if (maxTokens > 0 && estimate > maxTokens) {
    s += style::kYellow;
    s += "note: estimate exceeds --max-tokens (" + std::to_string(maxTokens) + ") — the job will stop early at the cap";
    s += style::kReset;
    s += '\n';
  }
  return s;
}

std::string skipLine(std::string_view path, std::string_view reason) {
  std::string s = style::kDim;
  s += "  skip: ";
  s += path;
  s += " (";
  s += reason;
  s += ')';
  s += style::kReset;
  s += '\n';
  return s;
}

std::string lastLine(std::string_view path, int64_t ms, int64_t dim, int64_t tokens) {
  std::string s = style::kReplaceLine;
  s += "  last: ";
  s += baseName(path);
  s += "  " + std::to_string(ms) + "ms  │  " + std::to_string(dim) + "d  │  " + std::to_string(tokens) + " tok\n";
  return s;
}

std::string stoppedLine(int64_t sum, int64_t n, int64_t total) {
  std::string s = "\n";
  s += style::kYellow;
  s += "stopped: reached --max-tokens cap (" + std::to_string(sum) + " tokens, " + std::to_string(n) + "/" +
       std::to_string(total) + " files). Resume with --resume, or raise --max-tokens.";
  s += style::kReset;
  s += '\n';
  return s;
}

std::string doneLine(int64_t n, int64_t sum, Clock::duration elapsed, std::string_view output) {
  std::string s = "\n";
  s += style::kGreen;
  s += "Done: " + std::to_string(n) + " files, " + std::to_string(sum) + " tokens, " +
       formatDuration(roundedToMillis(elapsed)) + " → ";
  s += output;
  s += style::kReset;
  s += '\n';
  return s;
}

// The loop's state beyond the file list: what the progress block and the closing lines report.
struct Counters {
  int64_t total = 0;
  int64_t n = 0;    // files done, found empty or embedded; not those that could not be read
  int64_t sum = 0;  // tokens reported by this run's calls
};

// One Embed call for one file's whole text. No deadline: a large file may take long, and a dead
// connection is caught by the keep-alive instead.
struct FileCall {
  grpc::Status status;
  tamlo::v1::EmbedResponse response;
  int64_t ms = 0;
};

FileCall embedFile(tamlo::v1::EmbedService::Stub& stub, const EmbedRequest& req, const std::string& bearer,
                   std::string text) {
  grpc::ClientContext context;
  if (!bearer.empty()) context.AddMetadata("authorization", bearer);
  const Clock::time_point start = Clock::now();
  tamlo::v1::EmbedRequest request = embedding::newEmbedRequest(req.model, req.dim, req.inputType);
  request.add_texts(std::move(text));  // moved, not copied: a file may be 10 MiB
  FileCall call;
  call.status = embedding::callEmbed(stub, context, request, call.response);
  call.ms = wholeMillis(Clock::now() - start);
  return call;
}

}  // namespace

std::string statusFolder(std::string_view model, std::string_view dir, int64_t n, int64_t total, int authMode,
                         double percent, double rate) {
  int filled = static_cast<int>(percent / 100 * kBarCells);
  if (filled > kBarCells) filled = kBarCells;
  if (filled < 0) filled = 0;
  std::string bar;
  for (int i = 0; i < kBarCells; ++i) bar += i < filled ? "█" : "░";

  std::string s = style::kReplaceLine;
  s += style::kBold;
  s += "⚡ tamlo embed ";
  s += model;
  s += "  ";
  s += dir;
  s += "  " + std::to_string(n) + "/" + std::to_string(total) + " files\n";
  s += style::kReplaceLine;
  s += "  ┃" + bar + "┃  " + format("%.1f", percent) + "%  │  " + format("%.0f", rate) + " tok/s  │  " +
       authMarker(authMode) + style::kReset + "\n";
  return s;
}

namespace {

// What the workers of one run share. Files are handed out in list order; records are written in the order
// their calls complete. `mutex` guards the counters, the hand-out and every write to standard error, so a
// progress block is never cut by another worker's line.
struct FolderRun {
  const EmbedRequest& req;
  const std::vector<std::string>& files;
  tamlo::v1::EmbedService::Stub& stub;
  const std::string& bearer;  // the "authorization" metadata value, "" for none
  folder::ProgressMap& progress;
  JsonlOutput& output;
  int authMode = 0;
  Clock::time_point start;
  Io io;

  std::mutex mutex;
  size_t next = 0;
  bool stopping = false;  // no new work: a failure or the cap; calls in flight still finish
  bool capped = false;
  Counters count;
  // The first failure: its status block (empty with --quiet) and the closing error line.
  std::optional<std::pair<std::string, std::string>> failure;
};

// Takes the next file, or nothing once the list is done or the run is stopping.
std::optional<std::string> nextFile(FolderRun& run) {
  std::lock_guard lock(run.mutex);
  if (run.stopping || run.next == run.files.size()) return std::nullopt;
  return run.files[run.next++];
}

void fail(FolderRun& run, std::string block, std::string message) {
  std::lock_guard lock(run.mutex);
  run.stopping = true;
  if (!run.failure) run.failure.emplace(std::move(block), std::move(message));
}

// One worker: embeds files until the list is done or the run stops.
void embedFiles(FolderRun& run) {
  const EmbedRequest& req = run.req;
  std::string line;  // reused: a line holds a whole vector
  while (std::optional<std::string> next = nextFile(run)) {
    const std::string& path = *next;
    const std::string fingerprint = source::fileHash(path);
    if (req.resume && run.progress.isDone(path, fingerprint)) {
      std::lock_guard lock(run.mutex);
      ++run.count.n;
      continue;
    }

    auto text = source::readFileText(path);
    if (!text) {
      if (!req.quiet) {
        std::lock_guard lock(run.mutex);
        run.io.err << skipLine(path, text.error());
      }
      continue;
    }
    if (trimSpace(*text).empty()) {
      std::lock_guard lock(run.mutex);
      ++run.count.n;
      continue;
    }

    FileCall call = embedFile(run.stub, req, run.bearer, std::move(text).value());
    if (!call.status.ok()) {
      const std::string reason = net::rpcErrorText(call.status);
      return fail(run, req.quiet ? "" : statusError(req.model, 0, reason, 0),
                  "error on " + path + ": " + reason + "\n");
    }

    const tamlo::v1::EmbedResponse& response = call.response;
    JsonlLine record{path, req.model, response.dim(), response.total_tokens(), call.ms, std::nullopt};
    if (response.embeddings_size() > 0) record.vector = embedding::vectorValues(response.embeddings(0).values());
    if (Status encoded = encodeJsonlLine(line, record); !encoded) {
      return fail(run, "", "error: encode line for " + path + ": " + encoded.error() + "\n");
    }
    // The line is in the file before the file counts as done, so a recorded file always has its line.
    if (Status written = run.progress.recordAfter(path, fingerprint, [&] { return run.output.appendLine(line); });
        !written) {
      return fail(run, "", "error: write output: " + written.error() + "\n");
    }

    std::lock_guard lock(run.mutex);
    Counters& count = run.count;
    count.sum += response.total_tokens();
    ++count.n;
    if (!req.quiet) {
      const double elapsed = secondsSince(run.start);
      const double rate = elapsed > 0 ? static_cast<double>(count.sum) / elapsed : 0;
      const double percent = static_cast<double>(count.n) / static_cast<double>(count.total) * 100;
      std::string block = count.n > 1 ? style::kUp3 : "";
      block += statusFolder(req.model, req.dir, count.n, count.total, run.authMode, percent, rate);
      block += lastLine(path, call.ms, response.dim(), response.total_tokens());
      run.io.err << block;
    }
    if (req.maxTokens > 0 && count.sum >= req.maxTokens) {
      run.capped = true;
      run.stopping = true;
    }
  }
}

// The output and the progress file a resumed run reads must agree. When the file cannot be saved (a full
// disk), this run's lines leave the output again, so a resume embeds those files once more instead of
// appending them a second time. Gives what the warning adds about it.
std::string takeBackAfterFailedSave(JsonlOutput& output) {
  const int64_t lines = output.linesAppended();
  if (lines == 0) return "";
  if (Status taken = output.takeBackRun(); !taken) {
    return "; " + taken.error() + " (--resume embeds this run's files again)";
  }
  return " (this run's " + std::to_string(lines) + " lines were taken back out of " + output.path() +
         "; --resume embeds them again)";
}

}  // namespace

int runFolderEmbed(const EmbedRequest& req, const config::Config& cfg, Io io) {
  auto shard = folder::parseShard(req.shard);
  if (!shard) return reportError(io.err, shard.failure());
  auto walked = source::collectFiles(req.dir);
  if (!walked) return reportError(io.err, propagate(walked.failure(), "walk directory: "));
  std::vector<std::string> files = std::move(walked).value();
  std::erase_if(files, [&](const std::string& path) { return !folder::inShard(path, *shard); });
  if (files.empty()) {
    io.err << "no files found\n";
    return kExitSuccess;
  }
  if (!req.quiet) {
    io.err << estimateLines(source::estimateFolderTokens(files), static_cast<int64_t>(files.size()), req.maxTokens);
  }

  std::optional<folder::ProgressEntries> loaded;
  if (req.resume) loaded = folder::loadProgress(folder::kEmbedProgressFile);
  folder::ProgressMap progress(loaded.value_or(folder::ProgressEntries{}));

  auto channel = embedding::dialEmbed(embedding::embedEndpoint(req.address, cfg));
  if (!channel) return reportError(io.err, propagate(channel.failure(), "connect: "));

  // The default name lives in the working folder, which may be shared: a link planted there is replaced.
  // A path the user names is theirs to point anywhere.
  auto output =
      req.output.empty() ? JsonlOutput::open(kDefaultOutput, LinkPolicy::ReplaceLink) : JsonlOutput::open(req.output);
  if (!output) return reportError(io.err, propagate(output.failure(), "open output: "));

  auto interrupt = folder::InterruptGuard::install(
      folder::saveProgressOnInterrupt(progress, folder::kEmbedProgressFile, io.err,
                                      [&output] { return takeBackAfterFailedSave(*output); }));
  if (!interrupt) return reportError(io.err, interrupt.failure());

  FolderRun run{.req = req,
                .files = files,
                .stub = *channel->stub,
                .bearer = channel->bearer,
                .progress = progress,
                .output = *output,
                .authMode = channel->connection.authMode,
                .start = Clock::now(),
                .io = io};
  run.count.total = static_cast<int64_t>(files.size());
  folder::runWorkers(req.jobs, [&run] { embedFiles(run); });

  // Every save on the way out is made whatever the schedule. One that fails takes this run's lines back
  // out of the output and fails the run: a resume must neither skip nor repeat a file.
  auto saveOnExit = [&]() -> bool {
    Status saved = progress.save(folder::kEmbedProgressFile);
    if (!saved) io.err << folder::saveWarning(saved.error() + takeBackAfterFailedSave(*output));
    return saved.ok();
  };
  if (run.failure) {
    (void)saveOnExit();  // the run fails either way, and the warning says what became of the progress
    io.err << run.failure->first + run.failure->second;
    return kExitFailure;
  }
  if (run.capped) {
    const bool saved = saveOnExit();
    io.err << stoppedLine(run.count.sum, run.count.n, run.count.total);
    return saved ? kExitSuccess : kExitFailure;
  }

  // Still under the guard: a signal now saves the complete map, which a resume reads as all done. With the
  // default disposition back first, a signal between the two steps would leave an older file behind, and a
  // resume would embed again what the output already holds.
  if (shard->count > 1) {
    // A shard keeps its file: a requeued or resubmitted task then finds its whole slice done instead of
    // embedding it again into the output it appends to.
    if (!saveOnExit()) return kExitFailure;
  } else {
    ::unlink(folder::kEmbedProgressFile);
  }
  interrupt->reset();
  if (!req.quiet) io.err << doneLine(run.count.n, run.count.sum, Clock::now() - run.start, output->path());
  return kExitSuccess;
}

}  // namespace tamlo::embed
