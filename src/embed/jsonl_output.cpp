#include "embed/jsonl_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/read_file.h"

namespace tamlo::embed {

namespace {

// Enough for a link that keeps being planted again between our unlink and open; past that, give up.
constexpr int kOpenAttempts = 4;

}  // namespace

Result<JsonlOutput> JsonlOutput::open(const std::string& path, LinkPolicy links) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  if (links == LinkPolicy::ReplaceLink) flags |= O_NOFOLLOW;
  UniqueFd fd;
  for (int attempt = 0; attempt < kOpenAttempts && !fd.valid(); ++attempt) {
    fd = UniqueFd(::open(path.c_str(), flags, 0644));
    if (fd.valid() || errno != ELOOP || links != LinkPolicy::ReplaceLink) break;
    // O_NOFOLLOW met a link: remove the link itself (never its target) and make our own file.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) break;
  }
  if (!fd.valid()) return makeError("open " + path + ": " + errnoText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return makeError("open " + path + ": " + errnoText(errno));
  return JsonlOutput(path, std::move(fd), st.st_size);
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
  ++linesAppended_;
  return Status::success();
}

Status JsonlOutput::takeBackRun() {
  if (::ftruncate(fd_.get(), startSize_) != 0) return makeError("truncate " + path_ + ": " + errnoText(errno));
  linesAppended_ = 0;
  return Status::success();
}

}  // namespace tamlo::embed
