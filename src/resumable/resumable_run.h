// The engine of the long-running modes (`embed --dir`, bulk ingest): a list of items walked in order by one
// or more workers, each item processed at most once per run, every finished item recorded in the progress
// file so that --resume skips it, a cap and a first failure that stop new work, the stop signals, and the
// way a run ends (which saves it makes, what becomes of the progress file, which status it exits with).
//
// A mode supplies only what differs: where its items come from (an ItemSource), and a RunMode that says
// how to fetch and check one item, how to process it, and the texts of its ending. Everything the two modes
// must do alike lives here once, so a guarantee given here holds for both.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/exit_status.h"
#include "core/io.h"
#include "core/result.h"
#include "resumable/hand_out_limit.h"
#include "resumable/interrupt.h"
#include "resumable/jobs.h"
#include "resumable/mark_journal.h"
#include "resumable/progress_file.h"
#include "resumable/progress_map.h"
#include "resumable/shard.h"

namespace tamlo::resumable {

// When a positive cap stops the run.
enum class CapCheck {
  // Before the next item of the shard is handed out, once the units admitted so far reach the cap: the item
  // that finds the cap reached is neither fetched nor processed (documents of bulk ingest).
  BeforeNextItem,
  // As soon as the units spent reach it, even after the last item (tokens of a folder embedding, known only
  // once the call answered).
  AsSoonAsReached,
};

// Everything a run needs settled before it touches a file or the network.
struct RunPlan {
  std::string progressPath;
  bool resume = false;
  int jobs = 1;  // 1 to kMaxJobs
  Shard shard;
  int64_t cap = 0;  // 0 or less: no cap
  CapCheck capCheck = CapCheck::BeforeNextItem;
  // A worker processes a prepared item only once it has prepared its next one (or the list ended), so the
  // next item's skip lines come before the previous item's result: the one-at-a-time order of bulk ingest.
  bool holdOnePrepared = false;
  // The other files the run replaces whole in the working folder, beside the progress file.
  std::vector<std::string> replacedFiles{};
  // How many items may be in hand at once, when fewer than `jobs` and changing as the run goes (--jobs
  // auto: `jobs` workers are started, and those beyond the limit wait before they pull an item). Owned by
  // the caller, who sets it while the run goes on; the engine closes it when the run stops handing out.
  // Nothing: every worker holds one item. With `holdOnePrepared`, a worker's held item and the next one it
  // fetches share one place.
  HandOutLimit* handOutLimit = nullptr;
};

// What ends a run with an error: the text printed after the closing save, and the exit status.
struct RunFailure {
  std::string text;
  int status = 1;
  // False when the failure is itself a failed save, which the closing save's warning would only repeat.
  bool warnIfSaveFails = true;
};

// Where the items come from, in list order. The engine calls `next` under its hand-out lock, one call at a
// time, and only when a worker needs an item, so a source may fetch its listing page by page and need not
// know its total before the end.
template <class Item>
class ItemSource {
 public:
  virtual ~ItemSource() = default;
  // The next item, or nothing at the end of the list; an error (a listing page that failed) fails the run.
  virtual Result<std::optional<Item>> next() = 0;
};

// A list already held in memory, each item handed out as a copy the worker owns (items are names and
// tags, small beside the work each one stands for).
template <class T>
class ListSource final : public ItemSource<T> {
 public:
  explicit ListSource(const std::vector<T>& items) : items_(items) {}
  Result<std::optional<T>> next() override {
    if (next_ == items_.size()) return std::optional<T>();
    return std::optional<T>(items_[next_++]);
  }

 private:
  const std::vector<T>& items_;
  size_t next_ = 0;
};

// How a complete pass (every item of the shard handed out, no failure, no cap) ended.
struct PassEnd {
  int64_t seen = 0;           // items the source gave, all shards
  int64_t notDone = 0;        // items of this shard not recorded as done with their current fingerprint
  bool progressKept = false;  // the progress file was saved (sharded, or items not done), else deleted
  bool progressSaved = true;  // false: it should have been saved and was not (the warning is printed)
};

// What a mode supplies. `Work` is one prepared item: what `prepare` fetched and checked, ready to process.
// Every hook but the ending ones may run on several workers at once.
template <class Item, class Work>
class RunMode {
 public:
  virtual ~RunMode() = default;
  // The item's progress key (also its shard key) and its current fingerprint.
  virtual std::string key(const Item& item) const = 0;
  virtual std::string fingerprint(const Item& item) const = 0;
  // A --resume run found the item done with this fingerprint; it is not processed.
  virtual void alreadyDone(const Item& /*item*/) {}
  // Fetches the item and runs the checks before its service call; nothing when the item ends here (skipped,
  // blank, left out), having reported or recorded what it needs to.
  virtual std::optional<Work> prepare(const Item& item, std::string fingerprint) = 0;
  // Right before `work` is processed, once it has a place under the cap.
  virtual void admitted(Work& /*work*/) {}
  // The service call and its record (through ResumableRun::progress()). A failure stops new work; the items
  // in flight on other workers still finish.
  virtual std::optional<RunFailure> process(Work& work) = 0;
  // A failure of the item source.
  virtual RunFailure sourceFailure(const Error& error) { return RunFailure{"error: " + error.message + "\n"}; }

  // Added to the warning of a progress save that failed (a mode that takes back its output says so).
  virtual std::string failedSaveNote() { return ""; }
  // The cap stop, after the closing save.
  virtual std::string cappedText() = 0;
  // A complete pass, before the progress file is kept or deleted (a mode's own closing files).
  virtual void beforeClosingPass(const PassEnd& /*end*/) {}
  // A complete pass, after the progress file was kept or deleted and the signals got their default meaning
  // back: the closing lines; gives the exit status.
  virtual int passEnded(const PassEnd& end) = 0;
};

// How the marks file started: whether the output was cut back to its last mark (a failure ends the run:
// the lines past it would be written again), and whether the marks file could be started (when not, the
// run's marks are kept in memory only).
struct JournalStart {
  Status outputCut = Status::success();
  Status marks = Status::success();
};

// The shared, non-generic part of a run: the progress map, the caps, the first failure and the ending.
class RunControl {
 public:
  // Removes the temporaries that a killed save of the progress file or of `replacedFiles` left behind: a
  // run owns its working folder, so no other process is writing them.
  RunControl(RunPlan plan, Io io);
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  const RunPlan& plan() const { return plan_; }
  ProgressMap& progress() { return progress_; }

  // Installs the stop-signal handler that saves the progress map (the mode's note is added to a warning
  // when that save fails). Until then a signal ends the process in the default way.
  Status installInterruptHandler(FailedSaveHandler onFailedSave);
  // Saves the progress file outside the save schedule: a check that it can be written at all.
  Status checkProgressWritable() { return progress_.saveOutsideSchedule(plan_.progressPath); }
  // Starts recording every mark in the marks file beside the progress file. With --resume, the marks an
  // earlier run left there are replayed first: into the map, and, with an output file, by cutting the
  // output back to the last record that has its mark; they are then folded into the progress file. With
  // `required`, a mark that cannot be appended fails the item (see ProgressMap::attachJournal). Before the
  // workers start.
  JournalStart startJournal(RecordFile* output, bool required);
  // The marks file, once started.
  MarkJournal* journal() { return journal_.get(); }

  // The hand-out lock's part of taking an item. Whether the run still hands out work at all; then, for the
  // item just pulled, whether it belongs to the shard (else it is passed over) and whether the cap stops the
  // run before it.
  bool stoppingLocked() const { return stopping_; }
  enum class Gate { Stop, PassOver, Take };
  Gate gateLocked(std::string_view key);
  std::mutex& handOutMutex() { return mutex_; }
  void noteSeenLocked() { ++seen_; }
  // The list ended: workers waiting for a place under the hand-out limit have nothing left to wait for.
  void listEndedLocked() { closeHandOut(); }

  // A place under the hand-out limit before an item is pulled (always, without a limit); false once the run
  // hands out nothing more. Given back when the item has settled.
  bool enterHand() { return plan_.handOutLimit == nullptr || plan_.handOutLimit->enter(); }
  void leaveHand() {
    if (plan_.handOutLimit != nullptr) plan_.handOutLimit->leave();
  }

  // A place under the cap for a prepared item (BeforeNextItem): false, and the run stops capped, when the
  // cap was reached since the item was handed out.
  bool admit();
  // Units spent by a processed item (AsSoonAsReached; a BeforeNextItem cap counts the items admitted and
  // ignores this): the run stops capped once they reach the cap.
  void spend(int64_t units);
  void fail(RunFailure failure);
  void failLocked(RunFailure failure);
  // An item left this run, done or not; the count of those not done is the pass's not-done count.
  void settle(std::string_view key, std::string_view fingerprint);

  // The run's closing steps once the workers have returned; gives the exit status.
  template <class Item, class Work>
  int finish(RunMode<Item, Work>& mode);

 private:
  bool capReachedLocked() const { return plan_.cap > 0 && spent_ >= plan_.cap; }
  // No new work from here on; wakes the workers waiting for a place.
  void stopLocked();
  void closeHandOut() {
    if (plan_.handOutLimit != nullptr) plan_.handOutLimit->close();
  }
  // A closing save, whatever the schedule; a failure is reported as a warning (with the mode's note) unless
  // told otherwise.
  bool saveOnExit(const FailedSaveHandler& note, bool warn);
  // The end of a complete pass, in two steps around the mode's closing text: the save a kept file needs,
  // then, after the text, the removal of a file no longer needed and the signals given back.
  PassEnd closePass(PassEnd end, const FailedSaveHandler& note);
  void retirePass(const PassEnd& end);

  RunPlan plan_;
  Io io_;
  ProgressMap progress_;
  std::unique_ptr<MarkJournal> journal_;
  std::unique_ptr<InterruptGuard> interrupt_;

  std::mutex mutex_;  // the hand-out, the stop, the cap, the first failure
  bool stopping_ = false;
  bool capped_ = false;
  int64_t spent_ = 0;
  int64_t seen_ = 0;
  int64_t notDone_ = 0;
  std::optional<RunFailure> failure_;
};

// One run: the workers pull items from `source` in list order and hand them to `mode`.
template <class Item, class Work>
class ResumableRun {
 public:
  ResumableRun(RunControl& control, ItemSource<Item>& source, RunMode<Item, Work>& mode)
      : control_(control), source_(source), mode_(mode) {}

  // Runs the workers (--jobs of them, the calling thread one of them) until the list is done, the cap is
  // reached or an item failed, then makes the closing steps. Gives the exit status.
  int run() {
    runWorkers(control_.plan().jobs, [this] { work(); });
    return control_.finish(mode_);
  }

 private:
  // The next item to work on, or nothing once the list is done or the run stops.
  std::optional<Item> handOut() {
    std::lock_guard lock(control_.handOutMutex());
    for (;;) {
      if (control_.stoppingLocked()) return std::nullopt;
      Result<std::optional<Item>> pulled = source_.next();
      if (!pulled) {
        control_.failLocked(mode_.sourceFailure(pulled.failure()));
        return std::nullopt;
      }
      if (!*pulled) {
        control_.listEndedLocked();
        return std::nullopt;
      }
      control_.noteSeenLocked();
      switch (control_.gateLocked(mode_.key(**pulled))) {
        case RunControl::Gate::Stop: return std::nullopt;
        case RunControl::Gate::PassOver: continue;
        case RunControl::Gate::Take: return std::move(*pulled);
      }
    }
  }

  // Processes one prepared item and settles it; false when it failed the run.
  bool processOne(Work& work, const std::string& key, const std::string& fingerprint) {
    std::optional<RunFailure> failed = mode_.process(work);
    if (failed) {
      control_.fail(std::move(*failed));
      return false;
    }
    control_.settle(key, fingerprint);
    return true;
  }

  void work() {
    struct Held {
      Work work;
      std::string key;
      std::string fingerprint;
    };
    std::optional<Held> held;
    // A place under the hand-out limit, taken before an item is pulled and given back once it settled;
    // a held item keeps it for the next one.
    bool placed = false;
    auto leave = [&] {
      if (placed && !held) {
        control_.leaveHand();
        placed = false;
      }
    };
    const bool resume = control_.plan().resume;
    for (;;) {
      if (!placed) {
        if (!control_.enterHand()) break;
        placed = true;
      }
      std::optional<Item> item = handOut();
      if (!item) break;
      std::string key = mode_.key(*item);
      std::string fingerprint = mode_.fingerprint(*item);
      if (resume && control_.progress().isDone(key, fingerprint)) {
        mode_.alreadyDone(*item);
        leave();
        continue;
      }
      std::optional<Work> prepared = mode_.prepare(*item, fingerprint);
      if (!prepared) {
        control_.settle(key, fingerprint);
        leave();
        continue;
      }
      if (held) {
        const bool ok = processOne(held->work, held->key, held->fingerprint);
        held.reset();
        if (!ok) break;
      }
      if (!control_.admit()) {
        leave();
        continue;
      }
      mode_.admitted(*prepared);
      if (control_.plan().holdOnePrepared) {
        held.emplace(Held{std::move(*prepared), std::move(key), std::move(fingerprint)});
      } else {
        const bool ok = processOne(*prepared, key, fingerprint);
        leave();
        if (!ok) break;
      }
    }
    if (held) {
      processOne(held->work, held->key, held->fingerprint);
      held.reset();
    }
    leave();
  }

  RunControl& control_;
  ItemSource<Item>& source_;
  RunMode<Item, Work>& mode_;
};

template <class Item, class Work>
int RunControl::finish(RunMode<Item, Work>& mode) {
  // No worker is left; what they shared is read without the lock.
  const FailedSaveHandler note = [&mode] { return mode.failedSaveNote(); };
  if (failure_) {
    (void)saveOnExit(note, failure_->warnIfSaveFails);  // the run fails either way
    io_.err << failure_->text;
    return failure_->status;
  }
  if (capped_) {
    const bool saved = saveOnExit(note, true);
    io_.err << mode.cappedText();
    return saved ? kExitSuccess : kExitFailure;
  }
  PassEnd end{.seen = seen_, .notDone = notDone_};
  mode.beforeClosingPass(end);
  end = closePass(end, note);
  const int status = mode.passEnded(end);
  retirePass(end);
  return status;
}

}  // namespace tamlo::resumable
