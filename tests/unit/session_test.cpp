#include "cmd_mcp/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tamlo::mcp {
namespace {

using namespace std::chrono_literals;

// Tools for the session alone: "echo" answers its "say" argument; "gather" returns once `expected` calls
// are inside it at the same time (or fails after a while); "hang" returns only when cancelled; "nap" works
// on three items for 1.2 s without finishing any.
class TestTools : public ToolBox {
 public:
  explicit TestTools(int expected = 0) : expected_(expected) {}

  const std::string& catalog() const override { return catalog_; }
  bool has(std::string_view name) const override {
    return name == "echo" || name == "gather" || name == "hang" || name == "nap";
  }

  ToolOutcome call(std::string_view name, const json::Value& arguments, CallControl& control) override {
    if (name == "echo") return ToolOutcome{false, arguments.find("say")->str(), R"({"said":true})"};
    if (name == "nap") {
      control.setProgress(0, 3);
      std::this_thread::sleep_for(1200ms);
      return ToolOutcome{false, "rested", {}};
    }
    std::unique_lock lock(mu_);
    if (name == "gather") {
      ++inside_;
      changed_.notify_all();
      const bool met = changed_.wait_for(lock, 10s, [this] { return inside_ >= expected_; });
      return ToolOutcome{!met, met ? "together" : "alone", {}};
    }
    bool cancelled = false;
    {
      CancelHook hook(control, [this, &cancelled] {
        std::lock_guard inner(hookMu_);
        cancelled = true;
        changed_.notify_all();
      });
      lock.unlock();
      std::unique_lock wait(hookMu_);
      changed_.wait_for(wait, 10s, [&cancelled] { return cancelled; });
    }
    return ToolOutcome{false, "finished", {}};
  }

 private:
  std::string catalog_ = R"([{"name":"echo"}])";
  int expected_;
  int inside_ = 0;
  std::mutex mu_;
  std::mutex hookMu_;
  std::condition_variable_any changed_;
};

std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> run(ToolBox& tools, const std::vector<std::string>& input) {
  std::ostringstream out;
  std::ostringstream err;
  {
    Session session(tools, Io{out, err}, SessionOptions{"v9.9.9", 4});
    for (const std::string& line : input) session.handleLine(line);
    session.finish();
  }
  EXPECT_EQ(err.str(), "");
  return lines(out.str());
}

TEST(Session, InitializeOffersTheAskedRevisionOrTheNewest) {
  TestTools tools;
  const auto out = run(
      tools,
      {
          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
          R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
          R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{}})",
      });
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NE(out[0].find(R"("protocolVersion":"2025-06-18")"), std::string::npos) << out[0];
  EXPECT_NE(out[0].find(R"("serverInfo":{"name":"tamlo-cli","title":"tamlo-cli agent mode","version":"v9.9.9"})"),
            std::string::npos);
  EXPECT_NE(out[0].find(R"("capabilities":{"tools":{"listChanged":false}})"), std::string::npos);
  EXPECT_NE(out[1].find(R"("protocolVersion":"2025-11-25")"), std::string::npos) << out[1];
  EXPECT_EQ(
      out[2],
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Invalid params: protocolVersion must be a string"}})");
}

TEST(Session, AnswersEveryRequestAndNoNotification) {
  TestTools tools;
  const auto out =
      run(tools,
          {
              R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
              "",
              R"({"jsonrpc":"2.0","id":"p","method":"ping"})",
              R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})",
              R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})",
              R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"nope"}})",
              R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"arguments":{}}})",
              R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"echo","arguments":[]}})",
              R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"echo","arguments":{"say":"hi"}}})",
              "{broken\r",
          });
  const std::vector<std::string> expected = {
      R"({"jsonrpc":"2.0","id":"p","result":{}})",
      R"({"jsonrpc":"2.0","id":4,"result":{"tools":[{"name":"echo"}]}})",
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found: resources/list"}})",
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Unknown tool: nope"}})",
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: name must be a string"}})",
      R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Invalid params: arguments must be an object"}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: invalid character 'b' looking for beginning of object key string"}})",
      R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"hi"}],"structuredContent":{"said":true}}})",
  };
  // The tool call's answer comes from a worker and may overtake the later parse error.
  std::vector<std::string> sortedOut = out;
  std::vector<std::string> sortedExpected = expected;
  std::sort(sortedOut.begin(), sortedOut.end());
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(sortedOut, sortedExpected);
}

TEST(Session, CallsRunInParallel) {
  TestTools tools(3);
  std::vector<std::string> input;
  for (int i = 0; i < 3; ++i) {
    input.push_back(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                    R"(,"method":"tools/call","params":{"name":"gather"}})");
  }
  for (const std::string& line : run(tools, input)) {
    EXPECT_NE(line.find(R"("text":"together")"), std::string::npos) << line;
  }
}

TEST(Session, ACancelledCallGetsNoAnswer) {
  TestTools tools;
  const auto out =
      run(tools,
          {
              R"({"jsonrpc":"2.0","id":"slow","method":"tools/call","params":{"name":"hang"}})",
              R"({"jsonrpc":"2.0","id":2,"method":"ping"})",
              R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"slow","reason":"t"}})",
              R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"unknown"}})",
          });
  EXPECT_EQ(out, std::vector<std::string>{R"({"jsonrpc":"2.0","id":2,"result":{}})"});
}

TEST(Session, ACallWithAProgressTokenHearsHowFarItIsUntilItsResult) {
  TestTools tools;
  const auto out = run(
      tools,
      {
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nap","_meta":{"progressToken":"tok"}}})",
      });
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out.back(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"rested"}]}})");
  double last = -1;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    const json::Value note = json::parse(out[i]).value();
    EXPECT_EQ(note.find("method")->str(), "notifications/progress");
    const json::Value& params = *note.find("params");
    EXPECT_EQ(params.find("progressToken")->str(), "tok");
    EXPECT_EQ(params.find("total")->number(), 3);
    const double progress = params.find("progress")->number();
    EXPECT_GT(progress, last);
    EXPECT_LT(progress, 1);
    last = progress;
  }
  // Without a token, the same call is answered alone.
  const auto quiet = run(tools, {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"nap"}})"});
  EXPECT_EQ(quiet.size(), 1u);
}

}  // namespace
}  // namespace tamlo::mcp
