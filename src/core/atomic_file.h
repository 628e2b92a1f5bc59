// Whole-file replacement that never leaves a truncated file behind: the new content goes to a temporary
// file in the same folder, is flushed to disk and then renamed over the target, so a crash, an interrupt
// or a full disk leaves either the old file or the new one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo {

// What a symbolic link at the target means. The configuration and the certificates are the user's own
// files, and a link there is a deliberate choice to keep them elsewhere: the file it points to is replaced.
// A file the program makes in a shared working folder must never write through a link someone planted
// there (it could point at any file the user may write): the link itself is replaced by a regular file.
enum class LinkPolicy { FollowLink, ReplaceLink };

// New content for one file, written to a temporary file beside it and not yet in place. Destroying it
// before commit() removes the temporary file, so several files can be staged first and put in place only
// once all of them were written (a full disk then changes none of them).
class StagedFile {
 public:
  // Writes `data` to a temporary file in the folder of the file that `path` names (the link's target
  // under FollowLink) and flushes it to disk. An existing regular file's permission bits are kept; a new
  // file gets exactly `newFileMode` whatever the umask. Errors read "op path: reason".
  static Result<StagedFile> stage(const std::string& path, std::string_view data, mode_t newFileMode, LinkPolicy links);
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Renames the temporary file over the target. Once only.
  Status commit();

 private:
  StagedFile(std::string target, std::string dir, std::string tempPath)
      : target_(std::move(target)), dir_(std::move(dir)), tempPath_(std::move(tempPath)) {}

  std::string target_;
  std::string dir_;
  std::string tempPath_;  // empty once renamed
};

// Creates the file `path`, which must not exist yet, with exactly `mode` whatever the umask, writes
// `data` and flushes it to disk. For content put together in a folder of its own before it is published.
Status writeNewFile(const std::string& path, std::string_view data, mode_t mode);

// Makes `path` a symbolic link holding `target`, in place of whatever entry was there (a folder excepted):
// the link is made under a temporary name beside it and renamed over, so a reader finds the old entry or
// the new link, never neither. The rename is then made durable.
Status replaceWithLink(const std::string& path, const std::string& target);

// Flushes a folder's entries to disk, so that files created or renamed in it survive a power loss. Best
// effort: some file systems refuse fsync on a folder.
void syncFolder(const std::string& dir);

// Replaces the file at `path` with `data`: stage() and commit() in one step.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t newFileMode,
                       LinkPolicy links = LinkPolicy::FollowLink);

// Creates the folder `path` and its missing parents, each new one with exactly `mode` whatever the umask.
// Folders that already exist are left as they are.
Status ensureDir(const std::string& path, mode_t mode);

}  // namespace tamlo
