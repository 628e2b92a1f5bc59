/*
 * Keeps one run's progress map behind a single mutex that every mark and every save takes. A mark
 * goes into the map first and is then appended to the attached journal. Each save folds: it syncs
 * the output's records, writes the progress file atomically, and only on success restarts the
 * journal. The interrupt's save takes the lock for good, and saveProgressOnInterrupt wraps it in a
 * callback that reports the outcome.
 */
#include "resumable/progress_map.h"

#include <utility>

#include "text/style.h"

namespace tamlo::resumable {

ProgressMap::ProgressMap(ProgressEntries initial) : progress_{std::move(initial)} {}

void ProgressMap::attachJournal(MarkJournal* journal, bool required) {
  std::lock_guard lock(mutex_);
  journal_ = journal;
  journalRequired_ = required;
}

void ProgressMap::replay(const std::vector<std::pair<std::string, std::string>>& marks) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, fingerprint] : marks) progress_.completed.insert_or_assign(key, fingerprint);
}

void ProgressMap::record(const std::string& key, const std::string& fingerprint) {
  std::lock_guard lock(mutex_);
  (void)markLocked(key, fingerprint);  // a required journal that failed reports it at the next recordAfter
}

// The map is updated before the append, so a mark the journal refused still counts in memory and
// goes into the next save; the failure is returned only when the journal was attached as required.
Status ProgressMap::markLocked(const std::string& key, const std::string& fingerprint) {
  progress_.completed.insert_or_assign(key, fingerprint);
  if (journal_ == nullptr) return Status::success();
  Status appended = journal_->append(key, fingerprint);
  if (appended || !journalRequired_) return Status::success();
  return makeError("save progress: " + appended.error());
}

// Without an attached journal this reports false.
bool ProgressMap::journalHealthy() const { return journal_ != nullptr && journal_->healthy(); }

void ProgressMap::removeJournal() {
  std::lock_guard lock(mutex_);
  if (journal_ != nullptr) journal_->remove();
}

// A key recorded with a different fingerprint reads as not done, so a changed item is processed
// again.
bool ProgressMap::isDone(std::string_view key, std::string_view fingerprint) const {
  std::lock_guard lock(mutex_);
  auto it = progress_.completed.find(key);
  return it != progress_.completed.end() && it->second == fingerprint;
}

ProgressEntries ProgressMap::snapshot() const {
  std::lock_guard lock(mutex_);
  return progress_.completed;
}

// The schedule is told of every save made through here, whether it succeeded or failed.
Status ProgressMap::saveLocked(const std::string& path) {
  const SaveSchedule::Clock::time_point start = SaveSchedule::Clock::now();
  Status saved = foldLocked(path);
  schedule_.saved(start, SaveSchedule::Clock::now());
  return saved;
}

Status ProgressMap::foldLocked(const std::string& path) {
  // The progress file is about to say the output's records are done: they reach the disk before it does.
  if (journal_ != nullptr) journal_->syncOutput();
  Status saved = saveProgress(path, progress_.completed);
  // After a failed save the journal is not restarted, so its marks stay the only durable copy for
  // the next --resume.
  if (saved && journal_ != nullptr) {
    // A kill between the two replays marks the file already holds, which changes nothing.
    (void)journal_->restart();
  }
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

// Goes straight to foldLocked, so schedule_.saved is not called and the next saveIfDue is not put
// off.
Status ProgressMap::saveOutsideSchedule(const std::string& path) {
  std::lock_guard lock(mutex_);
  return foldLocked(path);
}

Status ProgressMap::saveAndHold(const std::string& path) {
  // Deliberately never unlocked: the process ends with the lock held.
  mutex_.lock();
  Status saved = foldLocked(path);
  // On a failed save the journal is left in place for the next --resume to replay.
  if (saved && journal_ != nullptr) journal_->remove();
  return saved;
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
  // `path` is moved into the callback, while `progress` and `err` are captured by reference and
  // must outlive it.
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

}  // namespace tamlo::resumable
