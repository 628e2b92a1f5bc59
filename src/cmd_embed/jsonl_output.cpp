#include "cmd_embed/jsonl_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/read_file.h"

namespace tamlo::embed {

namespace {

// Enough for a link that keeps being planted again between our unlink and open; past that, give up.
constexpr int kOpenAttempts = 4;

// The length of the file up to and including its last line feed: what is left once a line cut short is
// removed. Read backwards a block at a time; a whole file always ends in a line feed, so one read is usual.
Result<off_t> endOfLastLine(int fd, off_t size) {
  char block[4096];
  off_t end = size;
  while (end > 0) {
    const off_t start = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
    const ssize_t n = ::pread(fd, block, static_cast<size_t>(end - start), start);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) return size;  // opened for appending only
      return makeError("read: " + errnoText(errno));
    }
    if (n == 0) return size;  // shorter than it said: leave it to the writes to find out
    for (ssize_t i = n - 1; i >= 0; --i) {
      if (block[i] == '\n') return start + i + 1;
    }
    end = start;
  }
  return off_t{0};
}

}  // namespace

Result<JsonlOutput> JsonlOutput::open(const std::string& path, LinkPolicy links) {
  // Read as well as appended to, to find a line cut short; a file the user made write-only is only
  // appended to.
  int flags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC;
  if (links == LinkPolicy::ReplaceLink) flags |= O_NOFOLLOW;
  UniqueFd fd;
  for (int attempt = 0; attempt < kOpenAttempts && !fd.valid(); ++attempt) {
    fd = UniqueFd(::open(path.c_str(), flags, 0644));
    if (!fd.valid() && errno == EACCES && (flags & O_RDWR) != 0) {
      flags = (flags & ~O_RDWR) | O_WRONLY;
      fd = UniqueFd(::open(path.c_str(), flags, 0644));
    }
    if (fd.valid() || errno != ELOOP || links != LinkPolicy::ReplaceLink) break;
    // O_NOFOLLOW met a link: remove the link itself (never its target) and make our own file.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) break;
  }
  if (!fd.valid()) return makeError("open " + path + ": " + errnoText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return makeError("open " + path + ": " + errnoText(errno));
  if (!S_ISREG(st.st_mode)) return JsonlOutput(path, std::move(fd), 0, false);
  const Result<off_t> whole = endOfLastLine(fd.get(), st.st_size);
  if (!whole) return makeError("open " + path + ": " + whole.error());
  if (*whole < st.st_size && ::ftruncate(fd.get(), *whole) != 0) {
    return makeError("open " + path + ": " + errnoText(errno));
  }
  return JsonlOutput(path, std::move(fd), *whole, true);
}

Status JsonlOutput::cutTo(int64_t length) {
  if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) {
    return makeError("truncate " + path_ + ": " + errnoText(errno));
  }
  size_ = length;
  if (foldedSize_ > length) foldedSize_ = length;
  return Status::success();
}

Status JsonlOutput::sync() {
  if (::fdatasync(fd_.get()) != 0) return makeError("sync " + path_ + ": " + errnoText(errno));
  return Status::success();
}

Status JsonlOutput::appendLine(std::string_view line) {
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_.get(), line.data() + written, line.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = n < 0 ? errno : ENOSPC;  // a write that takes nothing and reports nothing means a full disk
    if (written > 0) {
      // Only this process appends, so the end of the file is where this line's bytes begin + `written`.
      const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
      if (end >= static_cast<off_t>(written)) {
        [[maybe_unused]] int ignored = ::ftruncate(fd_.get(), end - static_cast<off_t>(written));
      }
    }
    return makeError("write " + path_ + ": " + errnoText(err));
  }
  size_ += static_cast<int64_t>(line.size());
  ++linesAppended_;
  return Status::success();
}

Status JsonlOutput::takeBackRun() {
  if (Status cut = cutTo(foldedSize_); !cut) return cut;
  linesAppended_ = 0;
  return Status::success();
}

}  // namespace tamlo::embed
