#include "resumable/progress_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tamlo::resumable {
namespace {

using namespace std::chrono_literals;

TEST(ProgressMapRecordAfter, RecordsOnlyWhenTheWriteSucceeds) {
  ProgressMap progress(ProgressEntries{{"a.txt", "f1"}});
  const Status failed = progress.recordAfter("b.txt", "f2", [] { return Status(makeError("write out: full")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "write out: full");
  const Status done = progress.recordAfter("a.txt", "f3", [] { return Status::success(); });
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(progress.snapshot(), (ProgressEntries{{"a.txt", "f3"}}));
}

// A save that starts while the write runs must wait for it and then include the key: it never sees the
// line without its key.
TEST(ProgressMapRecordAfter, WriteAndRecordAreOneStepForAConcurrentReader) {
  ProgressMap progress;
  std::atomic<bool> writing{false};
  ProgressEntries seen;
  std::thread reader;
  const Status s = progress.recordAfter("a.txt", "f1", [&] {
    writing = true;
    reader = std::thread([&] { seen = progress.snapshot(); });
    std::this_thread::sleep_for(100ms);
    return Status::success();
  });
  reader.join();
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(writing);
  EXPECT_EQ(seen, (ProgressEntries{{"a.txt", "f1"}}));
}

}  // namespace
}  // namespace tamlo::resumable
