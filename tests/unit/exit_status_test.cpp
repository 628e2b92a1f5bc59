#include "core/exit_status.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace tamlo {
namespace {

// Scripts test these numbers, so they are pinned here rather than read back from the names.
TEST(ExitStatus, NumbersAreTheOnesScriptsTest) {
  EXPECT_EQ(kExitSuccess, 0);
  EXPECT_EQ(kExitFailure, 1);
  EXPECT_EQ(kExitUsage, 2);
  EXPECT_EQ(kExitInterrupted, 130);
  EXPECT_EQ(exitForSignal(SIGINT), 130);
  EXPECT_EQ(exitForSignal(SIGHUP), 129);
  EXPECT_EQ(exitForSignal(SIGTERM), 143);
}

TEST(ExitStatus, AnErrorsKindPicksItsStatus) {
  struct Case {
    const char* what;
    Error error;
    int status;
  };
  const Case cases[] = {
      {"makeError", makeError("connect: refused"), 1},
      {"usageError", usageError("--shard wants I/N, e.g. 0/2, got \"1\""), 2},
      {"a bare Error", Error{"no kind given"}, 1},
      {"an explicit runtime kind", Error{"x", ErrorKind::Runtime}, 1},
      {"an explicit usage kind", Error{"x", ErrorKind::Usage}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(exitStatusFor(c.error), c.status) << c.what;
}

TEST(ExitStatus, ResultAndStatusKeepTheKindAndTheText) {
  const Result<int> refused = usageError("bad value");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bad value");
  EXPECT_EQ(exitStatusFor(refused.failure()), kExitUsage);

  const Status failed = makeError("write: disk full");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "write: disk full");
  EXPECT_EQ(exitStatusFor(failed.failure()), kExitFailure);

  const Status usage = usageError("wrong");
  EXPECT_EQ(exitStatusFor(usage.failure()), kExitUsage);
}

}  // namespace
}  // namespace tamlo
