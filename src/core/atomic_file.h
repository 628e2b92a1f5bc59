// Whole-file replacement that never leaves a truncated file behind: the new content goes to a temporary
// file in the same folder, is flushed to disk and then renamed over the target, so a crash, an interrupt
// or a full disk leaves either the old file or the new one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo {

// Replaces the file at `path` with `data`. An existing file keeps its permission bits; a new one gets
// exactly `newFileMode` whatever the umask. When `path` is a symbolic link (or a chain of them), the file
// it points to is replaced and the link stays. Errors read "op path: reason" ("open /x/y: permission
// denied").
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t newFileMode);

// Creates the folder `path` and its missing parents, each new one with exactly `mode` whatever the umask.
// Folders that already exist are left as they are.
Status ensureDir(const std::string& path, mode_t mode);

}  // namespace tamlo
