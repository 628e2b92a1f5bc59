#include "cmd_embed/folder_embed.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::embed {
namespace {

std::string bar(int filled) {
  std::string s;
  for (int i = 0; i < 20; ++i) s += i < filled ? "█" : "░";
  return s;
}

TEST(StatusFolder, TwoLinesWithTheBarFilledByWholeCells) {
  struct Case {
    double percent;
    double rate;
    int filled;
    const char* percentText;
    const char* rateText;
  };
  const Case cases[] = {
      {0, 0, 0, "0.0", "0"},
      {4.99, 12.5, 0, "5.0", "12"},  // rounds to 5.0 in the text but fills no cell yet
      {5, 13.5, 1, "5.0", "14"},
      {33.333333333333336, 1234.49, 6, "33.3", "1234"},
      {99.99, 1e6, 19, "100.0", "1000000"},
      {100, 7, 20, "100.0", "7"},
      {250, 7, 20, "250.0", "7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusFolder("pro", "./corpus/", 3, 9, 2, c.percent, c.rate),
              "\r\033[K\033[1m⚡ tamlo embed pro  ./corpus/  3/9 files\n"
              "\r\033[K  ┃" +
                  bar(c.filled) + "┃  " + c.percentText + "%  │  " + c.rateText + " tok/s  │  key ✓\033[0m\n")
        << c.percent;
  }
}

TEST(StatusFolder, ShowsTheAuthenticationMarker) {
  const std::string mtls = statusFolder("turbo", "d", 1, 1, 1, 100, 0);
  EXPECT_NE(mtls.find("│  \033[32mmTLS ✓\033[0m\033[0m\n"), std::string::npos) << mtls;
  const std::string none = statusFolder("turbo", "d", 1, 1, 0, 100, 0);
  EXPECT_NE(none.find("│  \033[31mauth ✗\033[0m\033[0m\n"), std::string::npos) << none;
}

TEST(RetryLine, BulkIngestsFormWithTheFileAndTheCallsError) {
  using namespace std::chrono_literals;
  EXPECT_EQ(retryLine(1, "corpus/a.txt", "rpc error: code = ResourceExhausted desc = slow down", 2500ms),
            "\033[2m  retry 1/5: embed corpus/a.txt err=rpc error: code = ResourceExhausted desc = slow down, "
            "waiting 2.5s\033[0m\n");
  EXPECT_EQ(retryLine(4, "b", "rpc error: code = Unavailable desc = x", 16s),
            "\033[2m  retry 4/5: embed b err=rpc error: code = Unavailable desc = x, waiting 16s\033[0m\n");
}

TEST(AfterFailure, RetriesOnlyTheServicesNotNowAndOnlyWithTheFlag) {
  using namespace std::chrono_literals;
  using grpc::StatusCode;
  const pace::RetryHint none;
  pace::RetryHint wait;
  wait.wait = 1500ms;
  pace::RetryHint refusedRetry;
  refusedRetry.retryRefused = true;
  struct Case {
    StatusCode code;
    pace::RetryHint hint;
    int attempt;
    bool flag;
    bool hold;
    bool retry;
  };
  const Case cases[] = {
      {StatusCode::RESOURCE_EXHAUSTED, wait, 1, false, false, false},  // without the flag: stop, hold no one
      {StatusCode::UNAVAILABLE, none, 1, false, false, false},
      {StatusCode::RESOURCE_EXHAUSTED, wait, 1, true, true, true},
      {StatusCode::RESOURCE_EXHAUSTED, none, 1, true, true, true},  // a refusal holds even without a time
      {StatusCode::UNAVAILABLE, none, 1, true, false, true},        // an outage without a time holds no one
      {StatusCode::UNAVAILABLE, wait, 3, true, true, true},
      {StatusCode::RESOURCE_EXHAUSTED, wait, 4, true, true, true},
      {StatusCode::RESOURCE_EXHAUSTED, wait, 5, true, true, false},  // the fifth attempt was the last
      {StatusCode::UNAVAILABLE, none, 5, true, false, false},
      {StatusCode::RESOURCE_EXHAUSTED, refusedRetry, 1, true, true, false},  // "do not retry"
      {StatusCode::INVALID_ARGUMENT, wait, 1, true, false, false},
      {StatusCode::INTERNAL, none, 1, true, false, false},
      {StatusCode::DEADLINE_EXCEEDED, none, 1, true, false, false},
  };
  for (const Case& c : cases) {
    const AfterFailure next = afterFailure(c.code, c.hint, c.attempt, c.flag);
    EXPECT_EQ(next.holdEveryone, c.hold) << static_cast<int>(c.code) << " attempt " << c.attempt << " flag " << c.flag;
    EXPECT_EQ(next.retry, c.retry) << static_cast<int>(c.code) << " attempt " << c.attempt << " flag " << c.flag;
  }
}

TEST(IsThrottled, OnlyTheServicesNotNow) {
  for (int code = 0; code <= 16; ++code) {
    const auto status = static_cast<grpc::StatusCode>(code);
    EXPECT_EQ(isThrottled(status),
              status == grpc::StatusCode::RESOURCE_EXHAUSTED || status == grpc::StatusCode::UNAVAILABLE)
        << code;
  }
}

}  // namespace
}  // namespace tamlo::embed
