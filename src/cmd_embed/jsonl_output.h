// The folder-embed output: a JSON Lines file that runs only ever append to, so the lines of earlier and
// interrupted runs stay where they are.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "resumable/mark_journal.h"

namespace tamlo::embed {

class JsonlOutput final : public resumable::RecordFile {
 public:
  // Opens `path` for appending, creating it with mode 0644 (before the umask) when absent. With ReplaceLink
  // a symbolic link at `path` is removed and a regular file made in its place instead of appending to
  // whatever the link names (the default name lives in a working folder that may be shared). The error
  // reads "open PATH: reason". A last line without its line feed, all that a run killed in the middle of a
  // write leaves, is cut off, so the next line starts on a line of its own; nothing else is ever removed.
  static Result<JsonlOutput> open(const std::string& path, LinkPolicy links = LinkPolicy::FollowLink);

  // Writes `line` (its line feed included) straight to the file with write(2), so it is in the file
  // before the caller records the item as done. A failed write ("write PATH: reason", for instance no
  // space left) removes the part of the line that did get written, so the file never holds half a line.
  Status appendLine(std::string_view line);

  // Cuts the file back to the length it had when its lines were last folded into the progress file (or
  // when it was opened), removing every line appended since: when neither the progress file nor the
  // marks can record them, a resumed run would otherwise append them a second time.
  Status takeBackRun();
  // Lines appended since the file was opened or last folded (and not taken back).
  int64_t linesAppended() const { return linesAppended_; }

  // A regular file, whose length says which lines it holds (not a pipe or a device named by --output).
  bool regular() const { return regular_; }
  const std::string& path() const override { return path_; }
  int64_t size() const override { return size_; }
  Status cutTo(int64_t length) override;
  Status sync() override;
  void folded() override {
    foldedSize_ = size_;
    linesAppended_ = 0;
  }

 private:
  JsonlOutput(std::string path, UniqueFd fd, off_t size, bool regular)
      : path_(std::move(path)), fd_(std::move(fd)), size_(size), foldedSize_(size), regular_(regular) {}

  std::string path_;
  UniqueFd fd_;
  int64_t size_ = 0;
  int64_t foldedSize_ = 0;
  int64_t linesAppended_ = 0;
  bool regular_ = true;
};

}  // namespace tamlo::embed
