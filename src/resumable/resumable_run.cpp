#include "resumable/resumable_run.h"

#include <unistd.h>

#include "core/atomic_file.h"

namespace tamlo::resumable {

namespace {

ProgressEntries startingMap(const RunPlan& plan) {
  // Without --resume the file is never read: the run's first save replaces whatever an earlier run left.
  if (!plan.resume) return {};
  return loadProgress(plan.progressPath).value_or(ProgressEntries{});
}

}  // namespace

RunControl::RunControl(RunPlan plan, Io io) : plan_(std::move(plan)), io_(io), progress_(startingMap(plan_)) {
  removeStaleTemporaries(plan_.progressPath, LinkPolicy::ReplaceLink);
  for (const std::string& file : plan_.replacedFiles) removeStaleTemporaries(file, LinkPolicy::ReplaceLink);
}

Status RunControl::installInterruptHandler(FailedSaveHandler onFailedSave) {
  auto guard =
      InterruptGuard::install(saveProgressOnInterrupt(progress_, plan_.progressPath, io_.err, std::move(onFailedSave)));
  if (!guard) return guard.failure();
  interrupt_ = std::move(guard).value();
  return Status::success();
}

JournalStart RunControl::startJournal(RecordFile* output, bool required) {
  const std::string path = marksPathFor(plan_.progressPath);
  JournalStart start;
  if (plan_.resume) {
    MarksReplay replay = replayMarks(path, output);
    if (replay.cutOutputTo && output != nullptr) {
      start.outputCut = output->cutTo(*replay.cutOutputTo);
      if (!start.outputCut) return start;
    }
    if (!replay.marks.empty()) {
      progress_.replay(replay.marks);
      // Folded before the file is started again; when that cannot be done, the file is left as it is for
      // the next --resume, and this run keeps its own marks in memory.
      start.marks = saveProgress(plan_.progressPath, progress_.snapshot());
      if (!start.marks) return start;
    }
  }
  journal_ = std::make_unique<MarkJournal>(path, output);
  progress_.attachJournal(journal_.get(), required);
  start.marks = journal_->started();
  return start;
}

RunControl::Gate RunControl::gateLocked(std::string_view key) {
  if (stopping_) return Gate::Stop;
  if (!inShard(key, plan_.shard)) return Gate::PassOver;
  // The one cap check before an item: a document past the cap is not even fetched.
  if (plan_.capCheck == CapCheck::BeforeNextItem && capReachedLocked()) {
    capped_ = true;
    stopLocked();
    return Gate::Stop;
  }
  return Gate::Take;
}

bool RunControl::admit() {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  if (plan_.capCheck == CapCheck::BeforeNextItem) {
    // Another worker may have taken the last place while this item was fetched.
    if (capReachedLocked()) {
      capped_ = true;
      stopLocked();
      return false;
    }
    ++spent_;
  }
  return true;
}

void RunControl::spend(int64_t units) {
  if (plan_.capCheck != CapCheck::AsSoonAsReached) return;  // that cap counts the items admitted
  std::lock_guard lock(mutex_);
  spent_ += units;
  if (capReachedLocked()) {
    capped_ = true;
    stopLocked();
  }
}

void RunControl::fail(RunFailure failure) {
  std::lock_guard lock(mutex_);
  failLocked(std::move(failure));
}

void RunControl::stopLocked() {
  stopping_ = true;
  closeHandOut();
}

void RunControl::failLocked(RunFailure failure) {
  stopLocked();
  if (!failure_) failure_ = std::move(failure);
}

void RunControl::settle(std::string_view key, std::string_view fingerprint) {
  if (progress_.isDone(key, fingerprint)) return;
  std::lock_guard lock(mutex_);
  ++notDone_;
}

bool RunControl::saveOnExit(const FailedSaveHandler& note, bool warn) {
  Status saved = progress_.save(plan_.progressPath);
  if (saved) {
    progress_.removeJournal();  // every mark is in the progress file
  } else if (warn) {
    io_.err << saveWarning(saved.error() + note());
  }
  return saved.ok();
}

PassEnd RunControl::closePass(PassEnd end, const FailedSaveHandler& note) {
  // A shard keeps its file even when its slice is done: a requeued or resubmitted task then finds its
  // work done instead of doing it again, and items of the other shards are "not done" from its view.
  end.progressKept = end.notDone > 0 || plan_.shard.count > 1;
  if (end.progressKept) end.progressSaved = saveOnExit(note, true);
  return end;
}

void RunControl::retirePass(const PassEnd& end) {
  // Only after the closing line: a run killed before it has said nothing of success, so its user resumes,
  // and the progress file must still be there to say that everything is done. Killed after the line, the
  // complete file is left behind, which a resume reads as all done.
  if (!end.progressKept) {
    ::unlink(plan_.progressPath.c_str());  // a missing file is no error
    progress_.removeJournal();
  }
  // Still under the handler until here: a signal before this point saves the complete map, which a resume
  // reads as all done. With the default disposition back first, a signal between the two steps would leave
  // an older file behind, and a resume would repeat what the output already holds.
  interrupt_.reset();
}

}  // namespace tamlo::resumable
