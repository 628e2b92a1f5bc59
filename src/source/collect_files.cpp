#include "source/collect_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include "core/path.h"
#include "core/read_file.h"
#include "core/sys_error.h"
#include "crypto/sha256.h"
#include "source/text_rules.h"

namespace tamlo::source {

namespace {

bool isHidden(std::string_view name) { return name.size() > 1 && name.front() == '.'; }

bool selectName(std::string_view name) { return !isHidden(name) && !hasBinaryExtension(name); }

// `st` is the entry's own status, links not followed.
bool selectStatus(const struct stat& st) {
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  return st.st_size <= kMaxFileBytes;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct DirEntry {
  std::string name;
  bool isDir;
};

// The folder's entries sorted by name bytes. An entry that vanishes between listing and the look at
// its type is simply not there.
Result<std::vector<DirEntry>> readDirSorted(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return sysError("open", path, errno);
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return sysError("readdirent", path, errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      const std::string child = joinPath({path, name});
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return sysError("lstat", child, errno);
      }
      isDir = S_ISDIR(st.st_mode);
    }
    entries.push_back(DirEntry{std::string(name), isDir});
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Status walkDir(const std::string& path, std::vector<std::string>& out) {
  Result<std::vector<DirEntry>> entries = readDirSorted(path);
  if (!entries) return propagate(entries.failure());
  for (const DirEntry& e : *entries) {
    std::string child = joinPath({path, e.name});
    if (e.isDir) {
      if (isHidden(e.name)) continue;
      if (Status s = walkDir(child, out); !s) return s;
      continue;
    }
    if (!selectName(e.name)) continue;
    // A file whose status cannot be read is left out, like one that is too large.
    struct stat st {};
    if (::lstat(child.c_str(), &st) == 0 && selectStatus(st)) out.push_back(std::move(child));
  }
  return Status::success();
}

}  // namespace

Result<std::vector<std::string>> collectFiles(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return sysError("lstat", dir, errno);
  std::vector<std::string> files;
  const std::string_view name = baseName(dir);
  if (!S_ISDIR(st.st_mode)) {
    if (selectName(name) && selectStatus(st)) files.push_back(dir);
    return files;
  }
  if (isHidden(name)) return files;
  if (Status s = walkDir(dir, files); !s) return propagate(s.failure());
  return files;
}

int64_t estimateFolderTokens(const std::vector<std::string>& paths) {
  int64_t bytes = 0;
  for (const std::string& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) bytes += st.st_size;
  }
  return bytes * 3 / 8;
}

std::string fileHash(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  // Wrapping arithmetic: a time far outside the representable range must not be undefined behaviour.
  const auto mtimeNs = static_cast<int64_t>(static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                                            static_cast<uint64_t>(st.st_mtim.tv_nsec));
  std::string text = path;
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, ":%lld:%lld", static_cast<long long>(st.st_size),
                static_cast<long long>(mtimeNs));
  text += numbers;
  return crypto::sha256Hex(text).substr(0, 16);
}

}  // namespace tamlo::source
