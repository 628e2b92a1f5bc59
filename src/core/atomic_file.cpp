#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "core/path.h"
#include "core/read_file.h"
#include "core/sys_error.h"
#include "core/unique_fd.h"

namespace tamlo {

namespace {

// The kernel's own limit on links followed while resolving one path.
constexpr int kMaxSymlinkHops = 40;

// Follows symbolic links at the end of `path` to the file that is really written. A dangling link
// resolves to the missing file it names, which is then created. Links are joined textually without
// cleaning: ".." must be resolved by the kernel when a folder on the way is itself a link.
Result<std::string> finalTarget(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
    if (n < 0) return sysError("readlink", current, errno);
    // The link changed length under us; the next round reads it again.
    if (static_cast<size_t>(n) >= buf.size()) continue;
    std::string link(buf.data(), static_cast<size_t>(n));
    if (link.starts_with('/')) {
      current = link;
    } else {
      size_t slash = current.rfind('/');
      current = slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
    }
  }
  return sysError("open", path, ELOOP);
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::success();
}

// Gives a freshly created file its mode, its content, and a place on disk before it is closed.
Status fillNewFile(UniqueFd fd, std::string_view data, mode_t mode, const std::string& path) {
  if (::fchmod(fd.get(), mode) != 0) return sysError("chmod", path, errno);
  if (Status s = writeAll(fd.get(), data, path); !s) return s;
  if (::fsync(fd.get()) != 0) return sysError("sync", path, errno);
  if (fd.close() != 0) return sysError("close", path, errno);
  return Status::success();
}

// A name beside `path` that no one else uses, in the form of the temporary files: ".NAME.tmp-XXXXXX".
std::string temporarySibling(const std::string& path, uint32_t salt) {
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 6; ++i, salt /= kDigits.size()) suffix += kDigits[salt % kDigits.size()];
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base + ".tmp-" + suffix;
}

}  // namespace

void syncFolder(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

Status writeNewFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777));
  if (!fd.valid()) return sysError("open", path, errno);
  return fillNewFile(std::move(fd), data, mode & 07777, path);
}

Status replaceWithLink(const std::string& path, const std::string& target) {
  std::random_device random;
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = temporarySibling(path, random());
    if (::symlink(target.c_str(), temp.c_str()) == 0) break;
    // Another name is drawn only when this one is taken; ten taken in a row is not chance.
    if (errno != EEXIST || attempt == 10) return sysError("symlink", path, errno);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return sysError("rename", path, err);
  }
  syncFolder(dirName(path));
  return Status::success();
}

Result<StagedFile> StagedFile::stage(const std::string& path, std::string_view data, mode_t newFileMode,
                                     LinkPolicy links) {
  std::string target = path;
  if (links == LinkPolicy::FollowLink) {
    Result<std::string> resolved = finalTarget(path);
    if (!resolved) return resolved.failure();
    target = std::move(resolved).value();
  }

  mode_t mode = newFileMode & 07777;
  struct stat st {};
  // lstat: with ReplaceLink a link at the target is not looked through, and its target's mode is not ours.
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return sysError("stat", target, errno);
  }

  // The temporary file must live in the target's own folder: rename is atomic only within one file system.
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tempPath = (slash == std::string::npos ? "" : dir) + "." + base + ".tmp-XXXXXX";
  std::vector<char> name(tempPath.begin(), tempPath.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return sysError("open", target, errno);
  StagedFile staged(target, dir, name.data());

  if (Status s = fillNewFile(std::move(fd), data, mode, target); !s) return s.failure();
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), dir_(std::move(other.dir_)), tempPath_(std::exchange(other.tempPath_, {})) {}

StagedFile::~StagedFile() {
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

Status StagedFile::commit() {
  if (::rename(tempPath_.c_str(), target_.c_str()) != 0) return sysError("rename", target_, errno);
  tempPath_.clear();
  // Makes the rename itself durable; the data is already safe in either the old or the new file.
  syncFolder(dir_);
  return Status::success();
}

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t newFileMode, LinkPolicy links) {
  Result<StagedFile> staged = StagedFile::stage(path, data, newFileMode, links);
  if (!staged) return staged.failure();
  return staged->commit();
}

Status ensureDir(const std::string& path, mode_t mode) {
  const std::string clean = cleanPath(path);
  struct stat st {};
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::success();
    return sysError("mkdir", clean, ENOTDIR);
  }
  std::string parent = dirName(clean);
  if (parent != clean) {
    if (Status s = ensureDir(parent, mode); !s) return s;
  }
  if (::mkdir(clean.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have created it in between; that is as good as creating it.
    if (err == EEXIST && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::success();
    return sysError("mkdir", clean, err);
  }
  // mkdir applies the umask; the mode asked for is the mode wanted.
  if (::chmod(clean.c_str(), mode) != 0) return sysError("chmod", clean, errno);
  return Status::success();
}

}  // namespace tamlo
