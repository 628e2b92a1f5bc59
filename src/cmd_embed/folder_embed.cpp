#include "cmd_embed/folder_embed.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "cmd_embed/grpc_status.h"
#include "cmd_embed/jsonl_line.h"
#include "cmd_embed/jsonl_output.h"
#include "core/exit_status.h"
#include "core/path.h"
#include "core/report_error.h"
#include "embedding/embed_call.h"
#include "embedding/embed_channel.h"
#include "embedding/request_id.h"
#include "embedding/vector_json.h"
#include "net/grpc_error.h"
#include "pace/paced_calls.h"
#include "pace/retry_hint.h"
#include "pace/send_pace.h"
#include "resumable/hand_out_limit.h"
#include "resumable/jobs.h"
#include "resumable/progress_file.h"
#include "resumable/resumable_run.h"
#include "resumable/shard.h"
#include "source/collect_files.h"
#include "source/read_text.h"
#include "text/duration.h"
#include "text/style.h"
#include "text/terminal_block.h"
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

// A file's Embed call, after any retries: its last status and answer, and the last attempt's duration.
struct FileCall {
  grpc::Status status;
  tamlo::v1::EmbedResponse response;
  int64_t ms = 0;
  bool abandoned = false;  // a retry was due, but the run had stopped meanwhile
};

}  // namespace

bool isThrottled(grpc::StatusCode code) {
  return code == grpc::StatusCode::RESOURCE_EXHAUSTED || code == grpc::StatusCode::UNAVAILABLE;
}

AfterFailure afterFailure(grpc::StatusCode code, const pace::RetryHint& hint, int attempt, bool retryThrottled) {
  // Without the flag the run ends at this failure: holding the other workers would only delay that. With
  // it, a refusal, or an unavailable service that names a time, holds them all: the limit is the key's, not
  // the worker's.
  return AfterFailure{
      .holdEveryone =
          retryThrottled && (code == grpc::StatusCode::RESOURCE_EXHAUSTED || (isThrottled(code) && hint.wait)),
      .retry = retryThrottled && isThrottled(code) && !hint.retryRefused && attempt < pace::kRetryAttempts,
  };
}

std::string retryLine(int attempt, std::string_view path, std::string_view error, std::chrono::nanoseconds wait) {
  std::string s = style::kDim;
  s += "  retry " + std::to_string(attempt) + "/" + std::to_string(pace::kRetryAttempts) + ": embed ";
  s += path;
  s += " err=";
  s += error;
  s += ", waiting " + formatDuration(wait);
  s += style::kReset;
  s += '\n';
  return s;
}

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

struct FileWork {
  std::string path;
  std::string fingerprint;
  std::string text;
};

// `embed --dir` as the engine sees it: files handed out in list order, records written in the order their
// calls complete. `mutex` guards the counters and every write to standard error, so a progress block is
// never cut by another worker's line.
class FolderEmbed final : public resumable::RunMode<std::string, FileWork> {
 public:
  FolderEmbed(const FolderEmbedPlan& plan, resumable::RunControl& control, tamlo::v1::EmbedService::Stub& stub,
              const std::string& bearer, JsonlOutput& output, int authMode, int64_t total, Io io)
      : req_(plan.request),
        control_(control),
        stub_(stub),
        bearer_(bearer),
        output_(output),
        authMode_(authMode),
        io_(io) {
    count_.total = total;
  }

  std::string key(const std::string& path) const override { return path; }
  std::string fingerprint(const std::string& path) const override { return source::fileHash(path); }

  void alreadyDone(const std::string& /*path*/) override {
    std::lock_guard lock(mutex_);
    ++count_.n;
  }

  std::optional<FileWork> prepare(const std::string& path, std::string fingerprint) override {
    auto text = source::readFileText(path);
    if (!text) {
      if (!req_.quiet) {
        std::lock_guard lock(mutex_);
        io_.err << skipLine(path, text.error());
      }
      return std::nullopt;
    }
    if (trimSpace(*text).empty()) {
      std::lock_guard lock(mutex_);
      ++count_.n;
      return std::nullopt;
    }
    return FileWork{path, std::move(fingerprint), std::move(text).value()};
  }

  std::optional<resumable::RunFailure> process(FileWork& work) override {
    std::optional<resumable::RunFailure> failed = embedAndRecord(work);
    // A failure or the cap stops the run: a file waiting out its retry need not wait any longer.
    if (failed || stopping()) {
      {
        std::lock_guard lock(stopMutex_);
        failed_ = failed_ || failed.has_value();
      }
      stopped_.notify_all();
    }
    return failed;
  }

  // The file's call and, when it succeeded, its line, its mark, its progress block and its tokens.
  std::optional<resumable::RunFailure> embedAndRecord(FileWork& work) {
    const std::string& path = work.path;
    FileCall call = embedFile(work);
    // Not recorded: a resumed run embeds it.
    if (call.abandoned) return std::nullopt;
    if (!call.status.ok()) {
      {
        std::lock_guard lock(mutex_);
        painter_.flush();  // the block held back goes out before the failure's status block
      }
      const std::string reason = net::rpcErrorText(call.status);
      return resumable::RunFailure{(req_.quiet ? "" : statusError(req_.model, 0, reason, 0)) + "error on " + path +
                                   ": " + reason + "\n"};
    }

    const tamlo::v1::EmbedResponse& response = call.response;
    JsonlLine record{path, req_.model, response.dim(), response.total_tokens(), call.ms, std::nullopt};
    if (response.embeddings_size() > 0) record.vector = embedding::vectorValues(response.embeddings(0).values());
    thread_local std::string line;  // reused: a line holds a whole vector
    if (Status encoded = encodeJsonlLine(line, record); !encoded) {
      return resumable::RunFailure{"error: encode line for " + path + ": " + encoded.error() + "\n"};
    }
    // The line is in the file before the file counts as done, so a recorded file always has its line.
    if (Status written =
            control_.progress().recordAfter(path, work.fingerprint, [&] { return output_.appendLine(line); });
        !written) {
      return resumable::RunFailure{"error: write output: " + written.error() + "\n"};
    }

    {
      std::lock_guard lock(mutex_);
      count_.sum += response.total_tokens();
      ++count_.n;
      if (!req_.quiet) {
        const double elapsed = secondsSince(start_);
        const double rate = elapsed > 0 ? static_cast<double>(count_.sum) / elapsed : 0;
        const double percent = static_cast<double>(count_.n) / static_cast<double>(count_.total) * 100;
        std::string block = statusFolder(req_.model, req_.dir, count_.n, count_.total, authMode_, percent, rate);
        block += lastLine(path, call.ms, response.dim(), response.total_tokens());
        // A retry line printed since the last block stays: the new block goes below it.
        painter_.draw(count_.n > 1 && !lineSinceBlock_ ? style::kUp3 : "", std::move(block));
        lineSinceBlock_ = false;
      }
    }
    // Folds the marks into the progress file now and then. One that fails is left to the closing save to
    // report: the marks file still holds every mark.
    (void)control_.progress().saveIfDue(resumable::kEmbedProgressFile);
    control_.spend(response.total_tokens());
    return std::nullopt;
  }

  // The output and what a resumed run reads must agree. When the progress file cannot be saved, the marks
  // file still holds every line's mark, and --resume reads it. When that could not be written either (a
  // full disk), the lines since the last save leave the output again, so a resume embeds those files once
  // more instead of appending them a second time.
  std::string failedSaveNote() override {
    const int64_t lines = output_.linesAppended();
    if (lines == 0) return "";
    if (control_.progress().journalHealthy()) {
      return " (the marks of this run's lines are kept in " + control_.journal()->path() + "; --resume reads them)";
    }
    if (Status taken = output_.takeBackRun(); !taken) {
      return "; " + taken.error() + " (--resume embeds this run's files again)";
    }
    // The marks that did get written stand for lines no longer there.
    if (resumable::MarkJournal* journal = control_.journal()) (void)journal->restart();
    return " (this run's " + std::to_string(lines) + " lines were taken back out of " + output_.path() +
           "; --resume embeds them again)";
  }

  // From now on the number of files in hand (`handOut`, the run's limit) is found from the calls' latency
  // and refusals (--jobs auto), instead of being the number of workers.
  void findConcurrency(resumable::HandOutLimit& handOut) {
    paced_.findConcurrency(static_cast<int>(resumable::kMaxJobs), [&handOut](int inHand) { handOut.set(inHand); });
  }

  std::string cappedText() override {
    painter_.flush();
    return stoppedLine(count_.sum, count_.n, count_.total);
  }

  int passEnded(const resumable::PassEnd& end) override {
    painter_.flush();
    if (!end.progressSaved) return kExitFailure;
    if (!req_.quiet) io_.err << doneLine(count_.n, count_.sum, Clock::now() - start_, output_.path());
    return kExitSuccess;
  }

 private:
  // One Embed call for the file's whole text, made again while the service turns it away for now and
  // --retry-throttled allows. No deadline: a large file may take long, and a dead connection is caught by
  // the keep-alive instead.
  FileCall embedFile(FileWork& work) {
    tamlo::v1::EmbedRequest request = embedding::newEmbedRequest(req_.model, req_.dim, req_.inputType);
    request.add_texts(std::move(work.text));  // moved, not copied: a file may be 10 MiB
    FileCall call;
    // Checked once, not per attempt: a file may be 10 MiB.
    call.status = embedding::checkEmbedRequest(request);
    if (!call.status.ok()) return call;
    for (int attempt = 1;; ++attempt) {
      if (attempt > 1) request.set_request_id(embedding::newRequestId());
      grpc::ClientContext context;
      if (!bearer_.empty()) context.AddMetadata("authorization", bearer_);
      const pace::PacedCalls::Ticket ticket = paced_.acquire();
      const Clock::time_point start = Clock::now();
      call.status = stub_.Embed(&context, request, &call.response);
      call.ms = wholeMillis(Clock::now() - start);

      const pace::RetryHint hint =
          pace::readGrpcRetryHint(embedding::receivedMetadata(context), std::chrono::system_clock::now());
      const AfterFailure next = call.status.ok()
                                    ? AfterFailure{}
                                    : afterFailure(call.status.error_code(), hint, attempt, req_.retryThrottled);
      paced_.ended(ticket,
                   call.status.ok()    ? pace::CallVerdict::Accepted
                   : next.holdEveryone ? pace::CallVerdict::HoldEveryone
                                       : pace::CallVerdict::Unjudged,
                   call.status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED, hint);
      if (call.status.ok()) return call;
      if (!next.retry) return call;
      const std::chrono::nanoseconds wait = pace::retryWait(attempt, hint.wait);
      if (!req_.quiet) say(retryLine(attempt, work.path, net::rpcErrorText(call.status), wait));
      paced_.waitingOutRetry(1);
      const bool stopped = sleepUnlessStopped(wait);
      paced_.waitingOutRetry(-1);
      if (stopped) {
        call.abandoned = true;
        return call;
      }
    }
  }

  // Waits `wait`, or less when the run stops meanwhile; true when it stopped.
  bool sleepUnlessStopped(std::chrono::nanoseconds wait) {
    std::unique_lock lock(stopMutex_);
    return stopped_.wait_for(lock, wait, [this] { return failed_ || stopping(); });
  }

  // Another worker failed or reached the cap: no new call is started.
  bool stopping() {
    std::lock_guard lock(control_.handOutMutex());
    return control_.stoppingLocked();
  }

  void say(const std::string& line) {
    std::lock_guard lock(mutex_);
    painter_.flush();
    io_.err << line;
    lineSinceBlock_ = true;
  }

  const EmbedRequest& req_;
  resumable::RunControl& control_;
  tamlo::v1::EmbedService::Stub& stub_;
  const std::string& bearer_;  // the "authorization" metadata value, "" for none
  JsonlOutput& output_;
  int authMode_ = 0;
  Clock::time_point start_ = Clock::now();
  Io io_;
  BlockPainter painter_{io_.err};  // fits and paces the block at a terminal; elsewhere writes it as is

  pace::PacedCalls paced_;  // one for all workers: the service limits the key, not the worker

  std::mutex mutex_;
  Counters count_;
  bool lineSinceBlock_ = false;  // a line went out below the last progress block

  // Wakes the files waiting out a retry when the run stops. `failed_` is set before the engine learns of
  // the failure, which it does only once `process` has returned.
  std::mutex stopMutex_;
  std::condition_variable stopped_;
  bool failed_ = false;
};

}  // namespace

int runFolderEmbed(const FolderEmbedPlan& plan, Io io) {
  const EmbedRequest& req = plan.request;
  auto walked = source::collectFiles(req.dir);
  if (!walked) return reportError(io.err, propagate(walked.failure(), "walk directory: "));
  std::vector<std::string> files = std::move(walked).value();
  // The progress block counts this shard's files only.
  std::erase_if(files, [&](const std::string& path) { return !resumable::inShard(path, plan.shard); });
  if (files.empty()) {
    io.err << "no files found\n";
    return kExitSuccess;
  }
  if (!req.quiet) {
    io.err << estimateLines(source::estimateFolderTokens(files), static_cast<int64_t>(files.size()), req.maxTokens);
  }

  // --jobs auto: every worker is started, and the calls find how many files are in hand at once.
  resumable::HandOutLimit handOut(static_cast<int>(resumable::kMaxJobs));
  const bool findJobs = plan.jobs == resumable::kAutoJobs;
  resumable::RunControl control(resumable::RunPlan{.progressPath = resumable::kEmbedProgressFile,
                                                   .resume = req.resume,
                                                   .jobs = findJobs ? static_cast<int>(resumable::kMaxJobs) : plan.jobs,
                                                   .shard = plan.shard,
                                                   .cap = req.maxTokens,
                                                   .capCheck = resumable::CapCheck::AsSoonAsReached,
                                                   .handOutLimit = findJobs ? &handOut : nullptr},
                                io);

  auto channel = embedding::dialEmbed(embedding::EmbedEndpoint{
      .address = req.address, .useTLS = plan.useTLS, .credentials = plan.credentials, .apiKey = plan.apiKey});
  if (!channel) return reportError(io.err, propagate(channel.failure(), "connect: "));

  // The default name lives in the working folder, which may be shared: a link planted there is replaced.
  // A path the user names is theirs to point anywhere.
  auto output =
      req.output.empty() ? JsonlOutput::open(kDefaultOutput, LinkPolicy::ReplaceLink) : JsonlOutput::open(req.output);
  if (!output) return reportError(io.err, propagate(output.failure(), "open output: "));

  // From here on each line's mark is appended beside the progress file; a resumed run first cuts off the
  // lines an earlier run wrote without recording them. A marks file that cannot be written leaves the run
  // with its marks in memory, as the closing save tells; an output that cannot be cut back is an output
  // that cannot be written.
  if (Status cut = control.startJournal(output->regular() ? &*output : nullptr, false).outputCut; !cut) {
    return reportError(io.err, propagate(cut.failure(), "open output: "));
  }
  FolderEmbed mode(plan, control, *channel->stub, channel->bearer, *output, channel->connection.authMode,
                   static_cast<int64_t>(files.size()), io);
  if (findJobs) mode.findConcurrency(handOut);
  if (Status installed = control.installInterruptHandler([&mode] { return mode.failedSaveNote(); }); !installed) {
    return reportError(io.err, installed.failure());
  }
  resumable::ListSource<std::string> source(files);
  return resumable::ResumableRun<std::string, FileWork>(control, source, mode).run();
}

}  // namespace tamlo::embed
