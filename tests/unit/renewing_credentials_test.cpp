#include "s3/renewing_credentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tamlo::s3 {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

const system_clock::time_point kStart = system_clock::from_time_t(1767225600);

// An issuer whose credentials live `lifetime` and which fails while `down` is set; a clock moved by hand.
struct Issuer {
  seconds lifetime{3600};
  bool down = false;
  int calls = 0;
  system_clock::time_point now = kStart;

  RenewingCredentials provider(seconds margin) {
    return RenewingCredentials(
        [this]() -> Result<AwsCredentials> {
          ++calls;
          if (down) return makeError("issuer down");
          return AwsCredentials{"KEY" + std::to_string(calls), "secret", "token", now + lifetime};
        },
        margin, [this] { return now; });
  }
};

TEST(RenewingCredentials, RenewsOnlyWithinTheMarginAndKeepsValidOnesWhenRenewalFails) {
  struct Step {
    int advance;  // seconds since the previous step
    bool down;
    std::string want;  // access key id, or the error
  };
  struct Case {
    const char* name;
    int lifetime, margin;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"fetched once, then held until the margin",
       3600,
       300,
       {{0, false, "KEY1"}, {3299, false, "KEY1"}, {1, false, "KEY2"}, {10, false, "KEY2"}}},
      {"a failed renewal keeps the old keys until they expire",
       3600,
       300,
       {{0, false, "KEY1"}, {3400, true, "KEY1"}, {199, true, "KEY1"}, {1, true, "issuer down"}, {1, false, "KEY5"}}},
      {"a lifetime shorter than the margin asks every time",
       60,
       300,
       {{0, false, "KEY1"}, {0, false, "KEY2"}, {1, false, "KEY3"}}},
      {"no credentials yet and the issuer down", 3600, 300, {{0, true, "issuer down"}, {0, false, "KEY2"}}},
  };
  for (const Case& c : cases) {
    Issuer issuer;
    issuer.lifetime = seconds(c.lifetime);
    const RenewingCredentials provider = issuer.provider(seconds(c.margin));
    for (const Step& s : c.steps) {
      issuer.now += seconds(s.advance);
      issuer.down = s.down;
      auto got = provider.current();
      EXPECT_EQ(got ? got->accessKeyID : got.error(), s.want) << c.name << " at +" << (issuer.now - kStart).count();
    }
  }
}

TEST(RenewingCredentials, ConcurrentCallersShareOneFetch) {
  std::atomic<int> calls{0};
  const RenewingCredentials provider([&]() -> Result<AwsCredentials> {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return AwsCredentials{"K", "S", "T", system_clock::now() + std::chrono::hours(1)};
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { EXPECT_EQ(provider.current()->accessKeyID, "K"); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace tamlo::s3
