// The marks file of a resumable run: one line appended per finished item, beside the progress file, so that
// recording an item costs one small write(2) instead of a rewrite of the whole map, and a hard kill at any
// instant loses no mark that was recorded. Each save of the progress file folds the marks into it and
// starts the marks file again; --resume replays the marks left after the last save.
//
// Lines, each a compact JSON value ended by a line feed:
//   {"marks":1}                        the format, first line
//   {"output":"PATH","size":N}         the length of the mode's output file when the marks file (re)started
//   ["KEY","FINGERPRINT"]              an item done
//   ["KEY","FINGERPRINT",N]            an item done whose record ends at byte N of the output file
// A last line without its line feed was cut short by the kill and is not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tamlo::resumable {

// A file the mode appends one record to per finished item (the folder embedding's output). Its records and
// the marks are kept in step: a record past the last mark is cut off when a run resumes.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  virtual const std::string& path() const = 0;
  virtual int64_t size() const = 0;
  // Cuts the file back to `length` bytes.
  virtual Status cutTo(int64_t length) = 0;
  // Makes what was appended durable (fdatasync).
  virtual Status sync() = 0;
  // Every record so far is now in the progress file.
  virtual void folded() {}
};

// "X.json" -> "X.marks"; any other name gets ".marks" added.
std::string marksPathFor(const std::string& progressPath);

// What the marks file left by an earlier run says.
struct MarksReplay {
  std::vector<std::pair<std::string, std::string>> marks;  // in the order they were recorded
  // Where `output` must be cut back to: its records past the last mark belong to items not recorded.
  std::optional<int64_t> cutOutputTo;
};

// Reads the marks file at `path` (absent or unreadable: no marks). With an output file, a mark whose
// record lies past the output's end (lost with a power failure) is not taken.
MarksReplay replayMarks(const std::string& path, const RecordFile* output);

class MarkJournal {
 public:
  // Starts the marks file at `path` afresh: the format line and, with an output, its current length. A link
  // planted at the name is replaced, never written through. A failure leaves the journal unusable (every
  // append fails) and is returned.
  MarkJournal(std::string path, RecordFile* output);
  MarkJournal(const MarkJournal&) = delete;
  MarkJournal& operator=(const MarkJournal&) = delete;

  const Status& started() const { return status_; }
  // Appends one mark with one write(2), its record's end when the run has an output file. After the first
  // failure nothing more is appended (a mark after a missing one could cover a record that has none), and
  // every later append reports that first error.
  Status append(const std::string& key, const std::string& fingerprint);
  // Makes the output's records durable: before a save, which holds every mark and so makes the marks file
  // itself needless. Between saves the marks are not synced: they survive the process, not the power.
  void syncOutput() {
    if (output_ != nullptr) (void)output_->sync();
  }
  // Starts the file again once its marks are in the progress file (or once the records they stand for were
  // taken back). A failure stops the appends.
  Status restart();
  // Deletes the file; the journal is unusable afterwards.
  void remove();
  bool healthy() const { return status_.ok(); }
  const std::string& path() const { return path_; }

 private:
  Status writeAll(const std::string& text);

  std::string path_;
  RecordFile* output_;
  UniqueFd fd_;
  Status status_ = Status::success();
};

}  // namespace tamlo::resumable
