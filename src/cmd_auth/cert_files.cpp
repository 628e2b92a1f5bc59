#include "cmd_auth/cert_files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/atomic_file.h"
#include "core/file_lock.h"
#include "core/path.h"
#include "core/read_file.h"
#include "core/sys_error.h"

namespace tamlo::auth {

namespace {

constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kPublicMode = 0644;
// The link that names the set in use, and how the names of the folders holding a set begin.
constexpr std::string_view kCurrentLink = "certs";
constexpr std::string_view kSetPrefix = ".certs-";

constexpr std::array<std::string_view, 3> kNames = {kKeyFile, kCertFile, kCaFile};
using SetContents = std::array<std::optional<std::string>, 3>;
using SetModes = std::array<mode_t, 3>;

// A symbolic link's text, or nothing when `path` is not a link.
std::optional<std::string> linkText(const std::string& path) {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<size_t>(n));
}

// The name of the set folder "certs" points at; empty when there is none. A link that points anywhere
// else was not made here and names no set of ours.
std::string currentSet(const std::string& dir) {
  std::optional<std::string> text = linkText(joinPath({dir, kCurrentLink}));
  if (!text || !text->starts_with(kSetPrefix) || text->find('/') != std::string::npos) return {};
  return *text;
}

std::string throughCurrent(std::string_view name) { return std::string(kCurrentLink) + "/" + std::string(name); }

bool linkedThroughCurrent(const std::string& dir, std::string_view name) {
  return linkText(joinPath({dir, name})) == throughCurrent(name);
}

// What a run leaves behind only when it is killed: a set folder nobody points at, or a temporary name
// (the links being put in place, and the staged files of earlier versions, which wrote one file at a time).
bool isStaging(std::string_view entry, std::string_view current) {
  if (entry.starts_with(kSetPrefix)) return entry != current;
  for (std::string_view name : {kKeyFile, kCertFile, kCaFile, kCurrentLink}) {
    if (isTemporaryOf(entry, name)) return true;
  }
  return false;
}

void removeTree(const std::string& path) {
  std::error_code ignored;  // best effort: a leftover is removed by the next run
  std::filesystem::remove_all(path, ignored);
}

void removeStaleLocked(const std::string& dir) {
  const std::string current = currentSet(dir);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (isStaging(name, current)) removeTree(joinPath({dir, name}));
  }
}

// The permission bits of the file `path` names (links followed), or `fallback` when there is none.
mode_t modeOr(const std::string& path, mode_t fallback) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fallback;
  return st.st_mode & 07777;
}

// A set folder while it is written: removed again unless it became the current set.
class StagedSet {
 public:
  StagedSet(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  ~StagedSet() {
    if (!name_.empty()) removeTree(path());
  }
  StagedSet(StagedSet&& other) noexcept : dir_(std::move(other.dir_)), name_(std::exchange(other.name_, {})) {}
  StagedSet& operator=(StagedSet&&) = delete;
  StagedSet(const StagedSet&) = delete;
  StagedSet& operator=(const StagedSet&) = delete;

  std::string path() const { return joinPath({dir_, name_}); }
  const std::string& name() const { return name_; }
  // Once current it is no longer ours to remove.
  std::string keep() { return std::exchange(name_, {}); }

 private:
  std::string dir_;
  std::string name_;
};

// Writes the files that `contents` holds into a new set folder of `dir` and flushes them and the folder.
Result<StagedSet> stageSet(const std::string& dir, const SetContents& contents, const SetModes& modes) {
  std::string folder = joinPath({dir, std::string(kSetPrefix) + "XXXXXX"});
  if (::mkdtemp(folder.data()) == nullptr) return sysError("mkdir", folder, errno);
  StagedSet set(dir, std::string(baseName(folder)));
  // As open as the folder it lives in, which the user chose; the key inside is private either way.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) ::chmod(folder.c_str(), st.st_mode & 0777);
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (!contents[i]) continue;
    if (Status s = writeNewFile(joinPath({folder, kNames[i]}), *contents[i], modes[i]); !s) return s.failure();
  }
  syncFolder(folder);
  return set;
}

// Points "certs" at `set` with one rename, then removes the set it pointed at before.
Status makeCurrent(const std::string& dir, StagedSet& set) {
  const std::string previous = currentSet(dir);
  if (Status s = replaceWithLink(joinPath({dir, kCurrentLink}), set.name()); !s) return s;
  const std::string name = set.keep();
  if (!previous.empty() && previous != name) removeTree(joinPath({dir, previous}));
  return Status::success();
}

// Turns the three usual names into links through "certs" where they are not yet (files an earlier
// version wrote, or a run killed half-way through this). Every step leaves each name showing the bytes it
// showed before: a set holding copies of what the names show now is made current first, then each name
// in turn becomes a link to its copy. So a kill between two steps leaves the earlier set whole.
Status linkNamesThroughCurrent(const std::string& dir, const SetModes& modes) {
  bool linked = !currentSet(dir).empty();
  for (std::string_view name : kNames) linked = linked && linkedThroughCurrent(dir, name);
  if (linked) return Status::success();

  SetContents shown;
  for (size_t i = 0; i < kNames.size(); ++i) {
    const std::string path = joinPath({dir, kNames[i]});
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // nothing stored under this name, and nothing to keep
      return sysError("stat", path, errno);
    }
    Result<std::string> text = readWholeFile(path);
    if (!text) return text.failure();
    shown[i] = std::move(*text);
  }
  Result<StagedSet> copies = stageSet(dir, shown, modes);
  if (!copies) return copies.failure();
  if (Status s = makeCurrent(dir, *copies); !s) return s;
  for (std::string_view name : kNames) {
    if (linkedThroughCurrent(dir, name)) continue;
    if (Status s = replaceWithLink(joinPath({dir, name}), throughCurrent(name)); !s) return s;
  }
  return Status::success();
}

}  // namespace

std::string certDir(std::string_view home) { return joinPath({home, ".tamlo"}); }

Status storeCertFiles(const std::string& dir, const CertFiles& files) {
  if (Status s = ensureDir(dir, 0700); !s) return s;
  Result<FileLock> lock = FileLock::acquire(dir);
  if (!lock) return lock.failure();
  removeStaleLocked(dir);

  // Taken before anything changes: the certificates keep the modes the stored ones have.
  const SetModes modes = {kPrivateMode, modeOr(joinPath({dir, kCertFile}), kPublicMode),
                          modeOr(joinPath({dir, kCaFile}), kPublicMode)};
  // The new set is written in full before the stored one is touched, so a full disk changes nothing.
  Result<StagedSet> fresh = stageSet(dir, {files.keyPem, files.certPem, files.caPem}, modes);
  if (!fresh) return fresh.failure();
  if (Status s = linkNamesThroughCurrent(dir, modes); !s) return s;
  return makeCurrent(dir, *fresh);
}

void removeStaleStaging(const std::string& dir) {
  Result<FileLock> lock = FileLock::acquire(dir);
  // Without the lock a run that is writing its set right now could lose it; the next run tries again.
  if (lock) removeStaleLocked(dir);
}

}  // namespace tamlo::auth
