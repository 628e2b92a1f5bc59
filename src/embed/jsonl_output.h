// The folder-embed output: a JSON Lines file that runs only ever append to, so the lines of earlier and
// interrupted runs stay where they are.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tamlo::embed {

class JsonlOutput {
 public:
  // Opens `path` for appending, creating it with mode 0644 (before the umask) when absent; never
  // truncates. The error reads "open PATH: reason".
  static Result<JsonlOutput> open(const std::string& path);

  // Writes `line` (its line feed included) straight to the file with write(2), so it is in the file
  // before the caller records the item as done. A failed write ("write PATH: reason", for instance no
  // space left) removes the part of the line that did get written, so the file never holds half a line.
  Status appendLine(std::string_view line);

  const std::string& path() const { return path_; }

 private:
  JsonlOutput(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  UniqueFd fd_;
};

}  // namespace tamlo::embed
