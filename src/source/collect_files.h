// Choosing which files under a folder are worth sending as text, and fingerprinting them so a resumed
// run can tell a finished file from a changed one. Folder embedding and bulk ingest share these, each
// with its own progress file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "source/text_rules.h"

namespace tamlo::source {

// Walks `dir` depth first, each folder's entries in byte order of their names, without following
// symbolic links, and lists the selected files:
//  - a name starting with "." (other than "." itself) is hidden: hidden folders are not entered and
//    hidden files are left out; this applies to `dir` itself too, so ".." or "a/.x" select nothing;
//  - files whose extension names a binary format (hasBinaryExtension) are left out;
//  - files whose size cannot be read or exceeds kMaxFileBytes are left out;
//  - a symbolic link is listed like a regular file, judged by its own size; sockets, FIFOs and devices
//    are left out, since reading them would block or never end.
// `dir` itself is listed unchanged when it is a file; entries below it are `dir` joined with their
// names and cleaned ("./d//s" gives "d/s/a.txt"). The first error stops the walk: the root cannot be
// read ("lstat nosuch: no such file or directory") or a folder cannot be listed
// ("open d/sub: permission denied").
Result<std::vector<std::string>> collectFiles(const std::string& dir);

// A rough token count for the files: 3 tokens per 8 bytes over the sizes that can be read (through
// symbolic links, since that is what is read later).
int64_t estimateFolderTokens(const std::vector<std::string>& paths);

// The file's fingerprint: the first 16 lower-case hex digits of the SHA-256 of "path:size:mtime",
// the modification time in nanoseconds since the Unix epoch. The status is read through symbolic links,
// so editing a link's target makes the file due again. Empty when the status cannot be read.
std::string fileHash(const std::string& path);

}  // namespace tamlo::source
