// The engine's own rules, over a mode that only records what it was asked to do: which items it fetched and
// processed, and in which order; what the progress file holds at the end; the exit status.
#include "resumable/resumable_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tamlo::resumable {
namespace {

constexpr const char* kProgress = "progress.json";

// Items are numbers; each item's key is "k<N>", its fingerprint "f", and processing one spends N units.
// A source that counts its pulls, so a test sees that nothing past the stop was asked for.
class CountingSource final : public ItemSource<int> {
 public:
  explicit CountingSource(std::vector<int> items) : items_(std::move(items)) {}
  Result<std::optional<int>> next() override {
    if (pulled == items_.size()) return std::optional<int>();
    return std::optional<int>(items_[pulled++]);
  }
  size_t pulled = 0;

 private:
  std::vector<int> items_;
};

class Recorder final : public RunMode<int, int> {
 public:
  explicit Recorder(RunControl& control) : control_(control) {}
  std::string key(const int& item) const override { return "k" + std::to_string(item); }
  std::string fingerprint(const int& /*item*/) const override { return "f"; }
  std::optional<int> prepare(const int& item, std::string /*fingerprint*/) override {
    note("prepare " + std::to_string(item));
    if (item == kBlank) return std::nullopt;  // left out: neither processed nor done
    return item;
  }
  std::optional<RunFailure> process(int& item) override {
    note("process " + std::to_string(item));
    if (item == kFailing) return RunFailure{"error: item 13\n", 1};
    control_.progress().record(key(item), "f");
    control_.spend(item);
    return std::nullopt;
  }
  std::string cappedText() override { return "capped\n"; }
  int passEnded(const PassEnd& end) override {
    ended = end;
    return 0;
  }

  static constexpr int kBlank = 7;
  static constexpr int kFailing = 13;
  std::vector<std::string> events;
  std::optional<PassEnd> ended;

 private:
  void note(std::string event) {
    std::lock_guard lock(mutex_);
    events.push_back(std::move(event));
  }
  RunControl& control_;
  std::mutex mutex_;
};

// The plans of the table, each field set by name.
RunPlan planOf(int64_t cap, CapCheck capCheck, bool holdOnePrepared = false, Shard shard = {}) {
  RunPlan plan;
  plan.progressPath = kProgress;
  plan.cap = cap;
  plan.capCheck = capCheck;
  plan.holdOnePrepared = holdOnePrepared;
  plan.shard = shard;
  return plan;
}

struct Case {
  const char* name;
  RunPlan plan;
  std::vector<int> items;
  std::vector<std::string> events;
  size_t pulled;  // items the source was asked for
  int status;
  std::string err;
  std::vector<std::string> recorded;  // the progress file's keys at the end; empty: no file
};

class ResumableRunTest : public ::testing::TestWithParam<Case> {
 protected:
  testing_support::TempDir dir_{"resumable_run_test"};
  testing_support::ScopedCwd cwd_{dir_.path()};
};

TEST_P(ResumableRunTest, FollowsThePlan) {
  const Case& c = GetParam();
  std::ostringstream out;
  std::ostringstream err;
  RunControl control(c.plan, Io{out, err});
  CountingSource source(c.items);
  Recorder mode(control);
  const int status = ResumableRun<int, int>(control, source, mode).run();

  EXPECT_EQ(mode.events, c.events);
  EXPECT_EQ(source.pulled, c.pulled);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(err.str(), c.err);
  std::vector<std::string> recorded;
  if (auto saved = loadProgress(kProgress)) {
    for (const auto& [key, fingerprint] : *saved) recorded.push_back(key);
  }
  EXPECT_EQ(recorded, c.recorded);
}

std::vector<std::string> steps(std::initializer_list<std::string> list) { return list; }

INSTANTIATE_TEST_SUITE_P(Policies, ResumableRunTest,
                         ::testing::Values(
                             // The item that finds the cap reached is not fetched, and nothing past it is pulled.
                             Case{"CapBeforeNextItem",
                                  planOf(2, CapCheck::BeforeNextItem),
                                  {1, 2, 3, 4},
                                  steps({"prepare 1", "process 1", "prepare 2", "process 2"}),
                                  3,
                                  0,
                                  "capped\n",
                                  {"k1", "k2"}},
                             // Reached by the last item, the cap still stops the run.
                             Case{"CapAsSoonAsReached",
                                  planOf(5, CapCheck::AsSoonAsReached),
                                  {1, 2, 3},
                                  steps({"prepare 1", "process 1", "prepare 2", "process 2", "prepare 3", "process 3"}),
                                  3,
                                  0,
                                  "capped\n",
                                  {"k1", "k2", "k3"}},
                             // The held item goes out only once the next one is prepared; the one that fails stops the
                             // run, and the item prepared meanwhile is dropped.
                             Case{"HoldOnePreparedAndStopAtTheFirstFailure",
                                  planOf(0, CapCheck::BeforeNextItem, true),
                                  {1, 13, 2, 3},
                                  steps({"prepare 1", "prepare 13", "process 1", "prepare 2", "process 13"}),
                                  3,
                                  1,
                                  "error: item 13\n",
                                  {"k1"}},
                             // A complete pass with everything done deletes the file...
                             Case{"CompleteAndDone",
                                  planOf(0, CapCheck::BeforeNextItem),
                                  {1, 2},
                                  steps({"prepare 1", "process 1", "prepare 2", "process 2"}),
                                  2,
                                  0,
                                  "",
                                  {}},
                             // ...keeps it when an item is not done...
                             Case{"CompleteWithAnItemNotDone",
                                  planOf(0, CapCheck::BeforeNextItem),
                                  {1, 7},
                                  steps({"prepare 1", "process 1", "prepare 7"}),
                                  2,
                                  0,
                                  "",
                                  {"k1"}},
                             // ...and a shard keeps it whatever: only its own items were handed out.
                             Case{"AShardKeepsItsFile",
                                  planOf(0, CapCheck::BeforeNextItem, false, Shard{0, 2}),
                                  {1, 2, 3, 4, 5, 6},
                                  // CRC-32 of "k1".."k6" modulo 2: the items of shard 0.
                                  steps({"prepare 4", "process 4", "prepare 5", "process 5", "prepare 6", "process 6"}),
                                  6,
                                  0,
                                  "",
                                  {"k4", "k5", "k6"}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ResumableRun, ResumeSkipsWhatIsDoneAndCountsWhatIsNot) {
  testing_support::TempDir dir{"resumable_run_resume"};
  testing_support::ScopedCwd cwd{dir.path()};
  ASSERT_TRUE(saveProgress(kProgress, ProgressEntries{{"k1", "f"}, {"k2", "old"}}));
  std::ostringstream out;
  std::ostringstream err;
  RunPlan plan = planOf(0, CapCheck::BeforeNextItem);
  plan.resume = true;
  RunControl control(plan, Io{out, err});
  CountingSource source({1, 2, 7, 3});
  Recorder mode(control);
  EXPECT_EQ((ResumableRun<int, int>(control, source, mode).run()), 0);
  // k2's fingerprint changed, so it is due again; 7 is left out and so stays not done.
  EXPECT_EQ(mode.events, steps({"prepare 2", "process 2", "prepare 7", "prepare 3", "process 3"}));
  ASSERT_TRUE(mode.ended);
  EXPECT_EQ(mode.ended->seen, 4);
  EXPECT_EQ(mode.ended->notDone, 1);
  EXPECT_TRUE(mode.ended->progressKept);
  EXPECT_EQ(loadProgress(kProgress), (ProgressEntries{{"k1", "f"}, {"k2", "f"}, {"k3", "f"}}));
}

// With several workers, every item is processed exactly once and the cap admits exactly its count.
TEST(ResumableRun, WorkersShareTheListAndTheCap) {
  testing_support::TempDir dir{"resumable_run_workers"};
  testing_support::ScopedCwd cwd{dir.path()};
  std::vector<int> items;
  for (int i = 100; i < 300; ++i) items.push_back(i);
  for (const int64_t cap : {int64_t{0}, int64_t{57}}) {
    std::ostringstream out;
    std::ostringstream err;
    RunPlan plan = planOf(cap, CapCheck::BeforeNextItem);
    plan.jobs = 8;
    RunControl control(plan, Io{out, err});
    CountingSource source(items);
    Recorder mode(control);
    ResumableRun<int, int>(control, source, mode).run();
    const auto processed = std::count_if(mode.events.begin(), mode.events.end(),
                                         [](const std::string& e) { return e.starts_with("process "); });
    EXPECT_EQ(processed, cap == 0 ? 200 : cap);
    EXPECT_EQ(std::set<std::string>(mode.events.begin(), mode.events.end()).size(), mode.events.size());
  }
}

// A mode whose service call waits for the test's go-ahead, one ticket per item, and which counts the items
// in hand: fetched and not yet processed.
class HeldCalls final : public RunMode<int, int> {
 public:
  std::string key(const int& item) const override { return "k" + std::to_string(item); }
  std::string fingerprint(const int& /*item*/) const override { return "f"; }
  std::optional<int> prepare(const int& item, std::string /*fingerprint*/) override {
    std::lock_guard lock(mutex_);
    most = std::max(most, ++inHand);
    return item;
  }
  std::optional<RunFailure> process(int& item) override {
    std::unique_lock lock(mutex_);
    ++waiting;
    changed_.notify_all();
    changed_.wait(lock, [this] { return tickets > 0 || open; });
    if (!open) --tickets;
    --waiting;
    --inHand;
    processed.push_back(item);
    changed_.notify_all();
    return std::nullopt;
  }
  std::string cappedText() override { return ""; }
  int passEnded(const PassEnd& /*end*/) override { return 0; }

  // Lets `count` calls end (or, with -1, every call from now on).
  void letGo(int count) {
    std::lock_guard lock(mutex_);
    if (count < 0) open = true;
    tickets += std::max(count, 0);
    changed_.notify_all();
  }
  // Waits until exactly `count` calls wait and nothing else is in hand, then makes sure no other item is
  // fetched for a while.
  bool settlesAt(int count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return waiting == count && inHand == count && tickets == 0; })) {
      return false;
    }
    return !changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return inHand != count; });
  }

  int inHand = 0;
  int most = 0;
  int waiting = 0;
  int tickets = 0;
  bool open = false;
  std::vector<int> processed;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The hand-out limit decides how many items are fetched at once, whatever the number of workers, and it
// holds as it changes: lowered, nothing new is handed out until enough items settled; raised, the waiting
// workers go at once.
TEST(ResumableRun, HandOutLimitHoldsTheItemsInHandAsItChanges) {
  testing_support::TempDir dir{"resumable_run_hand_out"};
  testing_support::ScopedCwd cwd{dir.path()};
  std::vector<int> items;
  for (int i = 1; i <= 40; ++i) items.push_back(i);
  HandOutLimit limit(2);
  RunPlan plan = planOf(0, CapCheck::BeforeNextItem);
  plan.jobs = 8;
  plan.handOutLimit = &limit;
  std::ostringstream out;
  std::ostringstream err;
  RunControl control(plan, Io{out, err});
  CountingSource source(items);
  HeldCalls mode;
  std::thread runner([&] { ResumableRun<int, int>(control, source, mode).run(); });
  auto pulled = [&] {
    std::lock_guard lock(control.handOutMutex());
    return source.pulled;
  };

  EXPECT_TRUE(mode.settlesAt(2));
  EXPECT_EQ(pulled(), 2u);
  limit.set(5);
  EXPECT_TRUE(mode.settlesAt(5));
  // Lowered to 1 with 5 in hand: no hand-out until they are down to none.
  limit.set(1);
  mode.letGo(3);
  EXPECT_TRUE(mode.settlesAt(2));
  EXPECT_EQ(pulled(), 5u);
  mode.letGo(2);
  EXPECT_TRUE(mode.settlesAt(1));
  EXPECT_EQ(pulled(), 6u);
  limit.set(3);
  EXPECT_TRUE(mode.settlesAt(3));
  mode.letGo(-1);
  runner.join();

  EXPECT_EQ(mode.most, 5);
  EXPECT_EQ(limit.mostInHand(), 5);
  EXPECT_EQ(limit.inHand(), 0);
  std::vector<int> processed = mode.processed;
  std::sort(processed.begin(), processed.end());
  EXPECT_EQ(processed, items);
}

// Workers waiting for a place give up when the run stops handing out: the list ended, an item failed or
// the cap was reached. Each run ends (a hang fails the test by its timeout) having processed each item at
// most once.
TEST(ResumableRun, AStopWakesTheWorkersWaitingForAPlace) {
  testing_support::TempDir dir{"resumable_run_hand_out_stop"};
  testing_support::ScopedCwd cwd{dir.path()};
  struct StopCase {
    const char* name;
    std::vector<int> items;
    int64_t cap;
    int status;
    size_t processed;
  };
  for (const StopCase& c : {StopCase{"ListEnds", {1, 2, 3}, 0, 0, 3}, StopCase{"ItemFails", {13, 1, 2, 3, 4}, 0, 1, 0},
                            StopCase{"CapReached", {1, 2, 3, 4, 5, 6}, 2, 0, 2}}) {
    SCOPED_TRACE(c.name);
    HandOutLimit limit(1);
    RunPlan plan = planOf(c.cap, CapCheck::BeforeNextItem);
    plan.jobs = 8;
    plan.handOutLimit = &limit;
    std::ostringstream out;
    std::ostringstream err;
    RunControl control(plan, Io{out, err});
    CountingSource source(c.items);
    Recorder mode(control);
    EXPECT_EQ((ResumableRun<int, int>(control, source, mode).run()), c.status);
    const auto processed = std::count_if(mode.events.begin(), mode.events.end(), [](const std::string& e) {
      return e.starts_with("process ") && e != "process 13";
    });
    EXPECT_EQ(static_cast<size_t>(processed), c.processed);
    EXPECT_EQ(std::set<std::string>(mode.events.begin(), mode.events.end()).size(), mode.events.size());
    EXPECT_EQ(limit.mostInHand(), 1);
    EXPECT_EQ(limit.inHand(), 0);
  }
}

}  // namespace
}  // namespace tamlo::resumable
