#include "cmd_answers/post_batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "scripted_batch_calls.h"

namespace tamlo::answers {
namespace {

using namespace std::chrono_literals;

using scripted::answer;
using Script = scripted::ScriptedCalls;

const std::vector<BatchDocument> kDoc{{"docs/a.txt", "alpha <b>"}};
constexpr const char* kBody = R"({"documents":[{"name":"docs/a.txt","text":"alpha \u003cb\u003e"}]})";
const AsyncJobs kAsync{.enabled = true, .pollInterval = 1s, .jobTimeout = 600min};

TEST(PostBatch, SynchronousCallPassesTheAnswerThrough) {
  Script s;
  s.posts = {answer(207, R"({"documents":[]} )")};
  BatchOutcome out = postBatch(s.calls(), "c", kDoc, AsyncJobs{});
  EXPECT_EQ(s.log,
            std::vector<std::string>{std::string("POST /v1/wield/c/batch?tier=precision ") + kBody + " 600000ms"});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.status, 207);
  EXPECT_EQ(out.body, R"({"documents":[]} )");
  EXPECT_TRUE(out.parsed.find("documents") != nullptr);

  Script failing;
  failing.posts = {makeError("dial tcp: connection refused")};
  out = postBatch(failing.calls(), "c", kDoc, AsyncJobs{});
  EXPECT_EQ(out.error.value_or(""), "dial tcp: connection refused");
  EXPECT_EQ(out.status, 0);
}

TEST(PostBatch, AsyncSubmitOtherThan202IsReturnedUnchanged) {
  for (long status : {200L, 401L, 503L}) {
    Script s;
    s.posts = {answer(status, R"({"documents":[{"doc_id":"x"}]})")};
    BatchOutcome out = postBatch(s.calls(), "c", kDoc, kAsync);
    EXPECT_EQ(s.log, std::vector<std::string>{std::string("POST /v1/wield/c/batch?tier=precision&async=1 ") + kBody +
                                              " 600000ms"});
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.status, status);
    EXPECT_EQ(out.body, R"({"documents":[{"doc_id":"x"}]})");
    EXPECT_TRUE(s.sleeps.empty());
  }
}

TEST(PostBatch, SubmitWithoutJobIdIsA502Error) {
  for (const char* body : {"{}", R"({"job_id":""})", R"({"job_id":7})", R"({"Job_ID":"j"})", "not json"}) {
    Script s;
    s.posts = {answer(202, body)};
    BatchOutcome out = postBatch(s.calls(), "c", kDoc, kAsync);
    EXPECT_EQ(out.status, 502) << body;
    EXPECT_EQ(out.error.value_or(""), "async submit returned no job_id") << body;
    EXPECT_EQ(out.body, body);
    EXPECT_EQ(s.getCount, 0u);
  }
}

TEST(PostBatch, PollsUntilTheJobEndsAndReturnsItsResult) {
  Script s;
  s.posts = {answer(202, R"({"job_id":"j/1 ?"})")};
  s.gets = {answer(200, R"({"status":"queued"})"), answer(503, "busy"), makeError("read: connection reset"),
            answer(200, R"({"status":7})"),
            answer(200, R"({"status":"done","http_status":201.9,"result":{"z":1.50,"a":[true,null,"<"]}})")};
  BatchOutcome out = postBatch(s.calls(), "c", kDoc, AsyncJobs{.enabled = true, .pollInterval = 3s});
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.status, 201);
  EXPECT_EQ(out.body, R"({"a":[true,null,"\u003c"],"z":1.5})");
  ASSERT_TRUE(out.parsed.isObject());
  EXPECT_TRUE(out.parsed.find("z") != nullptr);
  EXPECT_EQ(s.sleeps, std::vector<std::chrono::nanoseconds>(5, 3s));
  ASSERT_EQ(s.log.size(), 6u);
  // The job id stays inside its path segment.
  EXPECT_EQ(s.log[1], "GET /v1/wield/c/jobs/j%2F1%20%3F?tier=precision 60000ms");
}

TEST(PostBatch, AFailedJobWithoutResultOrStatusGivesNullAndZero) {
  Script s;
  s.posts = {answer(202, R"({"job_id":"j"})")};
  s.gets = {answer(200, R"({"status":"failed","result":"oops","http_status":"500"})")};
  BatchOutcome out = postBatch(s.calls(), "c", kDoc, AsyncJobs{.enabled = true});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.body, "null");
  EXPECT_TRUE(out.parsed.isNull());
  // Without a positive interval the default one applies.
  EXPECT_EQ(s.sleeps, std::vector<std::chrono::nanoseconds>{15s});
}

TEST(PostBatch, AVanishedJobIsReportedAs502WithoutError) {
  Script s;
  s.posts = {answer(202, R"({"job_id":"j"})")};
  s.gets = {answer(404, R"({"error":"no such job"})")};
  BatchOutcome out = postBatch(s.calls(), "c", kDoc, kAsync);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.status, 502);
  EXPECT_EQ(out.body, R"({"error":"no such job"})");
}

TEST(PostBatch, FortyPollingFailuresInARowEndTheJob) {
  Script s;
  s.posts = {answer(202, R"({"job_id":"j"})")};
  // 39 failures, an answer that resets the count, then 40 more.
  for (int i = 0; i < 39; ++i) s.gets.push_back(answer(500 + i % 30, "down"));
  s.gets.push_back(answer(200, R"({"status":"running"})"));
  for (int i = 0; i < 39; ++i) s.gets.push_back(answer(503, "down"));
  s.gets.push_back(makeError("Get \"http://x/\": dial tcp: connection refused"));
  BatchOutcome out = postBatch(s.calls(), "c", kDoc, kAsync);
  EXPECT_EQ(out.error.value_or(""),
            "async job j: polling failed 40 times in a row (last status 0, err Get \"http://x/\": dial tcp: "
            "connection refused)");
  EXPECT_EQ(s.getCount, 80u);

  Script statuses;
  statuses.posts = {answer(202, R"({"job_id":"j"})")};
  statuses.gets = {answer(504, "gateway")};
  out = postBatch(statuses.calls(), "c", kDoc, kAsync);
  EXPECT_EQ(out.error.value_or(""), "async job j: polling failed 40 times in a row (last status 504, err <nil>)");
  EXPECT_EQ(statuses.getCount, 40u);
}

TEST(PostBatch, AJobPastItsTimeOutFails) {
  Script s;
  s.realSleep = true;
  s.posts = {answer(202, R"({"job_id":"slow"})")};
  s.gets = {answer(200, R"({"status":"running"})")};
  BatchOutcome out =
      postBatch(s.calls(), "c", kDoc, AsyncJobs{.enabled = true, .pollInterval = 2ms, .jobTimeout = 9ms});
  EXPECT_EQ(out.error.value_or(""), "async job slow did not finish within 9ms");
  ASSERT_FALSE(s.sleeps.empty());
  // The clock is checked after each sleep, before the next poll.
  EXPECT_EQ(s.getCount, s.sleeps.size() - 1);
}

}  // namespace
}  // namespace tamlo::answers
