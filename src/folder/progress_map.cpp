#include "folder/progress_map.h"

#include <utility>

#include "text/style.h"

namespace tamlo::folder {

ProgressMap::ProgressMap(ProgressEntries initial) : progress_{std::move(initial)} {}

void ProgressMap::record(const std::string& key, const std::string& fingerprint) {
  std::lock_guard lock(mutex_);
  progress_.completed.insert_or_assign(key, fingerprint);
}

bool ProgressMap::isDone(std::string_view key, std::string_view fingerprint) const {
  std::lock_guard lock(mutex_);
  auto it = progress_.completed.find(key);
  return it != progress_.completed.end() && it->second == fingerprint;
}

ProgressEntries ProgressMap::snapshot() const {
  std::lock_guard lock(mutex_);
  return progress_.completed;
}

Status ProgressMap::saveLocked(const std::string& path) {
  const SaveSchedule::Clock::time_point start = SaveSchedule::Clock::now();
  Status saved = saveProgress(path, progress_.completed);
  schedule_.saved(start, SaveSchedule::Clock::now());
  return saved;
}

Status ProgressMap::save(const std::string& path) {
  std::lock_guard lock(mutex_);
  return saveLocked(path);
}

Status ProgressMap::saveIfDue(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!schedule_.due(SaveSchedule::Clock::now())) return Status::success();
  return saveLocked(path);
}

Status ProgressMap::saveOutsideSchedule(const std::string& path) {
  std::lock_guard lock(mutex_);
  return saveProgress(path, progress_.completed);
}

Status ProgressMap::saveAndHold(const std::string& path) {
  // Deliberately never unlocked: the process ends with the lock held.
  mutex_.lock();
  return saveProgress(path, progress_.completed);
}

std::string saveWarning(std::string_view error) {
  std::string line = style::kYellow;
  line += "warning: save progress: ";
  line += error;
  line += style::kReset;
  line += '\n';
  return line;
}

std::function<void()> saveProgressOnInterrupt(ProgressMap& progress, std::string path, std::ostream& err,
                                              FailedSaveHandler onFailedSave) {
  return [&progress, path = std::move(path), &err, onFailedSave = std::move(onFailedSave)] {
    Status saved = progress.saveAndHold(path);
    std::string message(1, '\n');
    if (saved) {
      message += style::kYellow;
      message += "interrupted — progress saved to " + path + " (use --resume)";
    } else {
      // Still under the lock saveAndHold keeps, so no worker writes while the handler tidies up.
      message += saveWarning(saved.error() + (onFailedSave ? onFailedSave() : std::string()));
      message += style::kYellow;
      message += "interrupted — progress not saved";
    }
    message += style::kReset;
    message += '\n';
    err << message;
    err.flush();
  };
}

}  // namespace tamlo::folder
