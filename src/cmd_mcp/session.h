// One agent session over stdio: answers the lifecycle and tool requests of each line, runs tool calls on a
// bounded pool of worker threads so that calls overlap, and writes every answer as one line. Answers may
// go out in another order than their requests came; a line is never interleaved with another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmd_mcp/call_control.h"
#include "cmd_mcp/json_rpc.h"
#include "cmd_mcp/tool_box.h"
#include "core/io.h"

namespace tamlo::mcp {

// The protocol revisions this server speaks, newest first; the first is offered when a client asks for
// one it does not know.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

struct SessionOptions {
  std::string serverVersion;
  std::size_t workers = 8;  // tool calls running at once; more wait in line
};

class Session {
 public:
  // `io.out` carries protocol lines only; `io.err` is not written to.
  Session(ToolBox& tools, Io io, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles one input line (without its line feed); tool calls are queued, everything else is answered
  // before this returns.
  void handleLine(std::string line);
  // End of input: every call accepted so far runs to its end (a cancelled one is dropped), then the
  // workers stop.
  void finish();

 private:
  struct Job {
    Message message;
    std::string name;
    std::shared_ptr<CallControl> control;
    std::optional<std::string> progressToken;  // as JSON text, when the request asked for progress
  };
  // A running call whose client asked for progress. `mu` orders its notifications before its result.
  struct Tracked {
    std::string token;
    std::shared_ptr<CallControl> control;
    std::mutex mu;
    bool over = false;
    int ticks = 0;
    double lastSent = -1;
  };

  void handleRequest(const Message& message);
  void handleNotification(const Message& message);
  void queueToolCall(const Message& message);
  void work();
  void runJob(const Job& job);
  void send(const std::string& line);
  std::shared_ptr<Tracked> track(const Job& job);
  // The call ended: no notification goes out for it from now on.
  void untrack(const std::shared_ptr<Tracked>& tracked);
  void tick();
  void notifyProgress(Tracked& tracked, double value, std::optional<double> total);

  ToolBox& tools_;
  Io io_;
  SessionOptions options_;
  std::mutex outMu_;

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::map<std::string, std::shared_ptr<CallControl>, std::less<>> inFlight_;  // by request id
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool closing_ = false;

  // Progress: one thread that notifies every tracked call at least once a second while it runs.
  std::mutex progressMu_;
  std::condition_variable progressWake_;
  std::vector<std::shared_ptr<Tracked>> tracked_;
  std::thread ticker_;
  bool tickerStop_ = false;
};

// Reads lines from `in` until its end, handing each to the session, then finishes it.
void serve(std::istream& in, Session& session);

}  // namespace tamlo::mcp
