/*
 * Keeps a journal of finished items as JSON lines beside the progress file, and replays it after a
 * restart. The file begins with a format line. When an output file is tied to the journal, a base
 * line with that output's path and size follows. Each mark records a key, a fingerprint and, with
 * an output, the output's size just after that item. Replay trusts a mark's position only while
 * the output still holds those bytes, and reports how far to cut the output back. Once a write
 * fails, status_ keeps the error and later appends return it without writing.
 */
#include "resumable/mark_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/read_file.h"
#include "core/sys_error.h"
#include "text/json_escape.h"
#include "text/json_value.h"

namespace tamlo::resumable {

namespace {

constexpr const char* kFormatLine = "{\"marks\":1}\n";
// Enough for a link that keeps being planted again between our unlink and open; past that, give up.
constexpr int kOpenAttempts = 4;

// Only a non-negative integer written as plain digits is accepted; a fraction, an exponent or a
// negative sign yields nothing.
std::optional<int64_t> wholeNumber(const json::Value& v) {
  if (!v.isNumber()) return std::nullopt;
  const std::string& text = v.numberText();
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

std::string baseLine(const RecordFile& output) {
  std::string line = "{\"output\":";
  json::appendString(line, output.path());
  line += ",\"size\":" + std::to_string(output.size()) + "}\n";
  return line;
}

}  // namespace

// Example: `run.json` gives `run.marks`, while `run.txt` gives `run.txt.marks`.
std::string marksPathFor(const std::string& progressPath) {
  constexpr std::string_view kJson = ".json";
  if (progressPath.ends_with(kJson)) return progressPath.substr(0, progressPath.size() - kJson.size()) + ".marks";
  return progressPath + ".marks";
}

MarksReplay replayMarks(const std::string& path, const RecordFile* output) {
  MarksReplay replay;
  Result<std::string> text = readWholeFile(path);
  // A missing or unreadable journal yields an empty replay, with no marks and no cut.
  if (!text) return replay;
  const int64_t outputSize = output != nullptr ? output->size() : 0;
  bool sameOutput = false;  // the marks' positions are in this run's output file
  std::optional<int64_t> lastEnd;
  size_t start = 0;
  // A last piece with no newline is never parsed, so a line cut off in the middle of a write is
  // dropped.
  for (size_t end = text->find('\n'); end != std::string::npos; start = end + 1, end = text->find('\n', start)) {
    Result<json::Value> line = json::parse(std::string_view(*text).substr(start, end - start));
    if (!line) continue;
    if (line->isObject()) {
      const json::Value* outputPath = line->find("output");
      const json::Value* size = line->find("size");
      if (outputPath == nullptr || !outputPath->isString() || size == nullptr) continue;
      // Each base line decides which output the following marks refer to; positions count only
      // when it names this run's output. Its size, capped at the output's present size, is the cut
      // point if no trusted mark follows.
      sameOutput = output != nullptr && outputPath->str() == output->path();
      if (sameOutput) lastEnd = std::min(wholeNumber(*size).value_or(0), outputSize);
      continue;
    }
    if (!line->isArray() || line->items().size() < 2) continue;
    const auto& items = line->items();
    if (!items[0].isString() || !items[1].isString()) continue;
    // A mark under another output, or one with no position, is kept without any position check.
    if (sameOutput && items.size() >= 3) {
      const std::optional<int64_t> recordEnd = wholeNumber(items[2]);
      // A record the output does not hold whole (the output's tail was lost with the power) is not done.
      if (!recordEnd || *recordEnd > outputSize) continue;
      // Example: with a 180-byte output, marks ending at 100 and 250 keep the first, skip the
      // second, and leave lastEnd at 100.
      lastEnd = *recordEnd;
    }
    replay.marks.emplace_back(items[0].str(), items[1].str());
  }
  // A cut is reported only when the output is longer than the last trusted end; in the example
  // above the output is cut back to 100.
  if (lastEnd && *lastEnd < outputSize) replay.cutOutputTo = lastEnd;
  return replay;
}

MarkJournal::MarkJournal(std::string path, RecordFile* output) : path_(std::move(path)), output_(output) {
  // The working folder may be shared: a link planted at the name is removed, never followed.
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  // Only ELOOP, which O_NOFOLLOW gives for a symlink at the name, leads to an unlink and another
  // try; any other open failure stops the loop at once.
  for (int attempt = 0; attempt < kOpenAttempts && !fd_.valid(); ++attempt) {
    fd_ = UniqueFd(::open(path_.c_str(), flags, 0644));
    if (fd_.valid() || errno != ELOOP) break;
    // A name already gone (ENOENT) still allows another try. Any other unlink failure ends the
    // loop, and the error then reported is the unlink's.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) break;
  }
  if (!fd_.valid()) {
    status_ = sysError("open", path_, errno);
    return;
  }
  // O_TRUNC empties any earlier journal, so every run starts from a fresh format line and base
  // line.
  status_ = writeAll(std::string(kFormatLine) + (output_ != nullptr ? baseLine(*output_) : ""));
}

Status MarkJournal::writeAll(const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    // The loop continues past short writes. A write that returns 0 sets no errno, so it is
    // reported as ENOSPC.
    const ssize_t n = ::write(fd_.get(), text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return sysError("write", path_, n < 0 ? errno : ENOSPC);
  }
  return Status::success();
}

Status MarkJournal::append(const std::string& key, const std::string& fingerprint) {
  // After the first failed write, every append returns that same error and writes nothing, so no
  // mark lands after a gap in the file.
  if (!status_) return status_;
  std::string line = "[";
  json::appendString(line, key);
  line += ',';
  json::appendString(line, fingerprint);
  // The output's size at this moment is where this item's record ends; replay compares it with the
  // output's length to tell whether the record survived.
  if (output_ != nullptr) line += ',' + std::to_string(output_->size());
  line += "]\n";
  status_ = writeAll(line);
  return status_;
}

Status MarkJournal::restart() {
  // folded() runs first, so the base line written below records the output's size as it stands
  // after that call.
  if (output_ != nullptr) output_->folded();
  if (!fd_.valid()) return status_;
  // Because the descriptor uses O_APPEND, the next write after truncation lands at offset 0 and
  // replaces every earlier mark with a fresh header.
  if (::ftruncate(fd_.get(), 0) != 0) {
    status_ = sysError("truncate", path_, errno);
    return status_;
  }
  status_ = writeAll(std::string(kFormatLine) + (output_ != nullptr ? baseLine(*output_) : ""));
  return status_;
}

void MarkJournal::remove() {
  // The descriptor is closed before the name is unlinked. The error stored in status_ then makes
  // later appends and restarts return without writing.
  fd_.reset();
  ::unlink(path_.c_str());
  status_ = makeError("marks file removed");
}

}  // namespace tamlo::resumable
