// A scripted corpus service for the bulk-ingest units: each call takes the next reply of its queue (the
// last one stays), every call is logged, and waits are recorded instead of slept through.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd_answers/post_batch.h"

namespace tamlo::answers::scripted {

inline net::ApplianceResponse answer(long status, std::string body) {
  net::ApplianceResponse r;
  r.status = status;
  r.body = body;
  r.table = json::Value::makeObject({});
  auto text = std::make_shared<const std::string>(std::move(body));
  if (auto parsed = json::parse(*text); parsed && parsed->isObject()) {
    r.table = std::move(parsed).value();
    r.tableText = text;
  }
  return r;
}

using Reply = Result<net::ApplianceResponse>;

struct ScriptedCalls {
  std::vector<Reply> posts;
  std::vector<Reply> gets;
  std::vector<std::string> log;  // "POST path json timeout" / "GET path timeout"
  std::vector<std::chrono::nanoseconds> sleeps;
  bool realSleep = false;
  size_t postCount = 0;
  size_t getCount = 0;

  static Reply next(const std::vector<Reply>& queue, size_t& count) {
    const size_t i = count++;
    return queue.at(std::min(i, queue.size() - 1));
  }

  BatchCalls calls() {
    return BatchCalls{
        .post =
            [this](std::string_view path, std::string_view json, std::chrono::milliseconds timeout) {
              log.push_back("POST " + std::string(path) + " " + std::string(json) + " " +
                            std::to_string(timeout.count()) + "ms");
              return next(posts, postCount);
            },
        .get =
            [this](std::string_view path, std::chrono::milliseconds timeout) {
              log.push_back("GET " + std::string(path) + " " + std::to_string(timeout.count()) + "ms");
              return next(gets, getCount);
            },
        .sleep =
            [this](std::chrono::nanoseconds d) {
              sleeps.push_back(d);
              if (realSleep) std::this_thread::sleep_for(d);
            },
    };
  }
};

}  // namespace tamlo::answers::scripted
