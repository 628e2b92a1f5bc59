// The progress file of the two resumable modes: which items are finished, each with the fingerprint it
// had when it was done. The layout is fixed byte for byte (indented, keys sorted, no final newline) so
// that scripts and earlier releases read the same file.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/result.h"

namespace tamlo::resumable {

inline constexpr const char* kEmbedProgressFile = ".tamlo-embed-progress.json";
inline constexpr const char* kAnswersProgressFile = ".tamlo-answers-progress.json";

// Item key -> fingerprint. Ordered by key bytes, which is also the order the file lists them in;
// std::less<> lets callers look keys up by string_view.
using ProgressEntries = std::map<std::string, std::string, std::less<>>;

struct FolderProgress {
  ProgressEntries completed;
};

// The "completed" map of the file at `path`. Nothing when the file is absent or unreadable, is not JSON,
// has a "completed" member (any letter case) that is not an object of strings, or has none or null;
// callers then start from an empty map. Other members are ignored.
std::optional<ProgressEntries> loadProgress(const std::string& path);

// The file's exact text for a `FolderProgress` holding `completed`.
std::string encodeProgress(const ProgressEntries& completed);

// Replaces the file at `path` atomically with mode 0644, so an interrupt or crash mid-save leaves the
// previous file whole. A symbolic link at `path` is replaced, never written through: the working folder
// may be shared, and a planted link could aim the save at any file the user can write.
Status saveProgress(const std::string& path, const ProgressEntries& completed);

}  // namespace tamlo::resumable
