// An exclusive advisory lock (flock), for a read-modify-write that other processes of the program may run
// at the same moment: without it, two of them read the same old content and the later write drops the
// earlier one's change.
#pragma once

#include <string>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tamlo {

class FileLock {
 public:
  // Holds nothing: for a caller with no file to guard.
  FileLock() = default;

  // Opens the existing file or folder at `path` read-only and waits for its exclusive lock, which goes
  // with the value. Lock something that is never replaced: a file renamed over would leave a waiter
  // holding the lock of a file nobody else sees any more. Errors read "op path: reason".
  static Result<FileLock> acquire(const std::string& path);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

}  // namespace tamlo
