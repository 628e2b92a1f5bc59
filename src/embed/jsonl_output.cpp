#include "embed/jsonl_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/read_file.h"

namespace tamlo::embed {

Result<JsonlOutput> JsonlOutput::open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return makeError("open " + path + ": " + errnoText(errno));
  return JsonlOutput(path, std::move(fd));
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
  return Status::success();
}

}  // namespace tamlo::embed
