// The progress map shared by a resumable loop and its interrupt thread. Every change and every save
// holds one lock, so a save never sees a half-made update; the interrupt's save keeps the lock until
// the process ends, so the loop cannot record anything after the file was written.
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "resumable/mark_journal.h"
#include "resumable/progress_file.h"
#include "resumable/save_schedule.h"

namespace tamlo::resumable {

class ProgressMap {
 public:
  ProgressMap() = default;
  explicit ProgressMap(ProgressEntries initial);
  ProgressMap(const ProgressMap&) = delete;
  ProgressMap& operator=(const ProgressMap&) = delete;

  // From here on every mark is also appended to `journal` as it is made, and each save folds the marks
  // into the progress file and starts the journal again. With `required`, a mark the journal could not
  // take fails its recordAfter ("save progress: REASON"): every later mark would be lost to a hard kill.
  // Without it the run goes on with its marks in memory, as the closing save will tell.
  void attachJournal(MarkJournal* journal, bool required);
  // Marks done what an earlier run's journal recorded.
  void replay(const std::vector<std::pair<std::string, std::string>>& marks);

  // Marks `key` done with `fingerprint`, replacing an earlier fingerprint.
  void record(const std::string& key, const std::string& fingerprint);
  // Runs `write` (the item's output) and, when it succeeds, marks `key` done, both under the lock: an
  // interrupt's save then sees the output and the key together or neither, the journal's marks follow
  // the output's records in the same order, and the process cannot end in the middle of the write (half a
  // line would spoil the line a resumed run appends after it).
  template <class Write>
  Status recordAfter(const std::string& key, const std::string& fingerprint, Write&& write) {
    std::lock_guard lock(mutex_);
    Status written = write();
    if (!written) return written;
    return markLocked(key, fingerprint);
  }
  // Whether `key` is done with exactly this fingerprint.
  bool isDone(std::string_view key, std::string_view fingerprint) const;
  ProgressEntries snapshot() const;

  // saveProgress of the current map.
  Status save(const std::string& path);
  // The same, but only when the save schedule says one is due; between the saves a run must make on its
  // way out, this keeps the cost of saving proportional to the run's length. Nothing done: success.
  Status saveIfDue(const std::string& path);
  // saveProgress of the current map, leaving the save schedule as it was: for a check that the file can
  // be written at all, which must not put off the first save of the run.
  Status saveOutsideSchedule(const std::string& path);
  // The interrupt's save: takes the lock and never gives it back, so any later record() blocks until the
  // process ends. Only for a caller that ends the process right after; the map must not be used or
  // destroyed afterwards.
  Status saveAndHold(const std::string& path);

  // Whether the marks made so far are all in the journal or the progress file. Without the lock, so the
  // interrupt's save (which holds it) can ask; only while no mark is being made.
  bool journalHealthy() const;
  // Deletes the journal; for the end of a run whose progress file holds every mark, or is deleted.
  void removeJournal();

 private:
  Status saveLocked(const std::string& path);
  // Saves the map and starts the journal again.
  Status foldLocked(const std::string& path);
  Status markLocked(const std::string& key, const std::string& fingerprint);

  mutable std::mutex mutex_;
  FolderProgress progress_;
  SaveSchedule schedule_;
  MarkJournal* journal_ = nullptr;
  bool journalRequired_ = false;
};

// The line that reports a progress save that failed: "warning: save progress: ERROR" in yellow. A run
// whose progress was not saved says so, since its --resume would repeat work.
std::string saveWarning(std::string_view error);

// Called with the progress lock held when the interrupt's save failed; gives text to add to the warning.
using FailedSaveHandler = std::function<std::string()>;

// The interrupt callback both resumable modes use: saves `progress` to `path` (holding its lock), then
// writes "\ninterrupted — progress saved to PATH (use --resume)\n" in yellow to `err`, quiet or not. When
// the save fails, the warning line and "interrupted — progress not saved" are written instead.
std::function<void()> saveProgressOnInterrupt(ProgressMap& progress, std::string path, std::ostream& err,
                                              FailedSaveHandler onFailedSave = {});

}  // namespace tamlo::resumable
