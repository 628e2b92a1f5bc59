// The poster's retry schedule and the per-document caps, over a scripted service: the waits are recorded,
// so the 2 + 4 + 8 + 16 s schedule costs nothing here (the end-to-end suite sleeps through one real wait).
#include "cmd_answers/bulk_ingest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "resumable/progress_file.h"
#include "scripted_batch_calls.h"
#include "test_support.h"

namespace tamlo::answers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scripted::answer;

// Every retry and skip line is wrapped in these two escapes, so expected texts are assembled from
// them.
constexpr const char* kDim = "\033[2m";
constexpr const char* kReset = "\033[0m";

// The text is moved into the loader, which returns a copy of it each time it is called.
source::IngestItem textItem(const std::string& id, std::string text) {
  return source::IngestItem{id, id, "tag-" + id, [text = std::move(text)] { return Result<std::string>(text); }};
}

// This is the service answer for one ingested document; the run echoes the document object to out.
std::string ok(const std::string& name) { return R"({"documents":[{"name":")" + name + R"("}]})"; }

// Each test runs in a fresh working directory, where the progress file goes.
class BulkIngestTest : public ::testing::Test {
 protected:
  // Every run posts to the fixture's scripted service and writes to the fixture's two streams.
  int run(const std::vector<source::IngestItem>& items, const BulkOptions& options) {
    return runBulkIngestWith(service.calls(), "c", items, options, Io{out, err});
  }
  // A missing or unreadable progress file turns into the single entry {"absent", ""}, so it never
  // compares equal to an empty set of entries.
  static resumable::ProgressEntries progress() {
    return resumable::loadProgress(resumable::kAnswersProgressFile)
        .value_or(resumable::ProgressEntries{{"absent", ""}});
  }

  scripted::ScriptedCalls service;
  std::ostringstream out;
  std::ostringstream err;
  testing_support::TempDir dir_{"bulk_ingest_test"};
  // cwd_ is declared after dir_, so the folder exists before the working directory moves into it,
  // and the old directory is restored before the folder is removed.
  testing_support::ScopedCwd cwd_{dir_.path()};
};

TEST_F(BulkIngestTest, AnEdgeStatusIsRetriedWithGrowingWaitsThenSkipped) {
  // Five 503 answers use up all of a's attempts, and the sixth answer serves b.
  service.posts = {answer(503, " busy \n"), answer(503, " busy \n"), answer(503, " busy \n"),
                   answer(503, " busy \n"), answer(503, " busy \n"), answer(200, ok("b"))};
  EXPECT_EQ(run({textItem("a", "alpha"), textItem("b", "beta")}, {}), 0);

  // Five attempts have four waits between them, doubling from 2s: 2, 4, 8, 16.
  EXPECT_EQ(service.sleeps, (std::vector<std::chrono::nanoseconds>{2s, 4s, 8s, 16s}));
  std::string expected;
  const char* waits[] = {"2s", "4s", "8s", "16s"};
  for (int attempt = 1; attempt <= 4; ++attempt) {
    expected += std::string(kDim) + "  retry " + std::to_string(attempt) +
                "/5: batch post err=<nil> status=503, waiting " + waits[attempt - 1] + kReset + "\n";
  }
  // The skip line shows the body " busy \n" trimmed to "busy".
  expected += std::string(kDim) + "  skip (edge error 503 persisted after 5 attempts): busy" + kReset + "\n";
  expected += "\033[32m✓ ingested batch of 1 — 1/2 done\033[0m\n";
  expected += "\n\033[32mDone: 1 documents ingested → corpus \"c\"\033[0m\n";
  expected +=
      "\033[33m1 of 2 documents are not ingested yet; progress kept in .tamlo-answers-progress.json "
      "(use --resume)\033[0m\n";
  EXPECT_EQ(err.str(), expected);
  EXPECT_EQ(out.str(), "{\"name\":\"b\"}\n");
  // Only b is recorded, so a stays due for a run with --resume.
  EXPECT_EQ(progress(), (resumable::ProgressEntries{{"b", "tag-b"}}));
}

TEST_F(BulkIngestTest, ErrorsAreRetriedLikeEdgeStatusesAndTheLastOneIsShownEvenWhenQuiet) {
  const std::string refused =
      "Post \"http://h/v1/wield/c/batch?tier=precision\": dial tcp 127.0.0.1:9: connect: connection refused";
  service.posts = {makeError(refused)};
  BulkOptions quiet;
  quiet.quiet = true;
  EXPECT_EQ(run({textItem("a", "alpha")}, quiet), 0);
  EXPECT_EQ(service.postCount, 5u);
  EXPECT_EQ(service.sleeps, (std::vector<std::chrono::nanoseconds>{2s, 4s, 8s, 16s}));
  // Quiet drops the retry lines, but the final skip line with the last error is still printed.
  EXPECT_EQ(err.str(), std::string(kDim) + "  skip (network error after 5 attempts): " + refused + kReset + "\n");
  EXPECT_EQ(out.str(), "");
}

TEST_F(BulkIngestTest, RetryLinesNameTheErrorOrTheStatus) {
  // A transport error is shown as err=boom with status 0, and a refusal as err=<nil> with its
  // status.
  service.posts = {makeError("boom"), answer(429, "slow down"), answer(200, ok("a"))};
  EXPECT_EQ(run({textItem("a", "alpha")}, {}), 0);
  // The third post succeeds, so only the first two waits happen.
  EXPECT_EQ(service.sleeps, (std::vector<std::chrono::nanoseconds>{2s, 4s}));
  EXPECT_TRUE(err.str().starts_with(std::string(kDim) + "  retry 1/5: batch post err=boom status=0, waiting 2s" +
                                    kReset + "\n" + kDim + "  retry 2/5: batch post err=<nil> status=429, waiting 4s" +
                                    kReset + "\n\033[32m✓ ingested batch of 1 — 1/1 done"))
      << err.str();
  // Nothing is left to do, so the progress file goes.
  EXPECT_FALSE(fs::exists(resumable::kAnswersProgressFile));
}

TEST_F(BulkIngestTest, AJobThatEndsWithoutHttpStatusIsFatal) {
  // In async mode each post returns 202 with a job id, and a later get reports how that job ended.
  service.posts = {answer(202, R"({"job_id":"j1"})"), answer(202, R"({"job_id":"j2"})")};
  service.gets = {answer(200, R"({"status":"done","http_status":200,"result":{"documents":[{"name":"a"}]}})"),
                  answer(200, R"({"status":"done","result":{"documents":[{"doc_id":"x", "n":1.0}]}})")};
  BulkOptions async;
  async.async = AsyncJobs{.enabled = true, .pollInterval = 1s};
  EXPECT_EQ(run({textItem("a", "alpha"), textItem("b", "beta"), textItem("c", "gamma")}, async), 1);
  EXPECT_EQ(out.str(), "{\"name\":\"a\"}\n");
  EXPECT_EQ(err.str(),
            "\033[32m✓ ingested batch of 1 — 1/1 done\033[0m\n"
            "error: appliance returned 0: {\"documents\":[{\"doc_id\":\"x\",\"n\":1}]}\n");
  // Each job waits one poll interval before its get, which gives 1s twice.
  EXPECT_EQ(service.sleeps, (std::vector<std::chrono::nanoseconds>{1s, 1s}));
  EXPECT_EQ(progress(), (resumable::ProgressEntries{{"a", "tag-a"}}));
}

TEST_F(BulkIngestTest, PerDocumentCapIsFiveMillionBytesOrThirtyWithAsync) {
  // The cap is inclusive, so exactly 5,000,000 bytes is posted while 5,000,001 and 6,000,000 are
  // skipped.
  const std::vector<source::IngestItem> items{textItem("at-cap", std::string(5'000'000, 'x')),
                                              textItem("over-cap", std::string(5'000'001, 'x')),
                                              textItem("six-million", std::string(6'000'000, 'x'))};
  service.posts = {answer(200, ok("doc"))};
  EXPECT_EQ(run(items, {}), 0);
  EXPECT_EQ(service.postCount, 1u);
  EXPECT_TRUE(err.str().starts_with(
      std::string(kDim) + "  skip: over-cap (5000001 bytes exceeds 5000000 byte per-document cap)" + kReset + "\n" +
      kDim + "  skip: six-million (6000000 bytes exceeds 5000000 byte per-document cap)" + kReset + "\n"))
      << err.str();

  scripted::ScriptedCalls jobs;
  jobs.posts = {answer(202, R"({"job_id":"j"})")};
  jobs.gets = {answer(200, R"({"status":"done","http_status":200,"result":{"documents":[{"name":"doc"}]}})")};
  BulkOptions async;
  async.async.enabled = true;
  std::ostringstream asyncErr;
  EXPECT_EQ(runBulkIngestWith(jobs.calls(), "c", items, async, Io{out, asyncErr}), 0);
  // With async on, the larger cap admits all three documents.
  EXPECT_EQ(jobs.postCount, 3u);
  EXPECT_EQ(asyncErr.str().find("per-document cap"), std::string::npos) << asyncErr.str();
}

TEST_F(BulkIngestTest, AFailedFetchIsSkippedAndStaysDue) {
  // The loader fails, so the item is skipped without a post.
  source::IngestItem broken{"k/b.zip", "k/b.zip", "etag",
                            [] { return Result<std::string>(makeError("binary file type, not ingestible as text")); }};
  service.posts = {answer(200, ok("a"))};
  EXPECT_EQ(run({broken, textItem("a", "alpha")}, {}), 0);
  EXPECT_TRUE(err.str().starts_with(std::string(kDim) + "  skip: k/b.zip (binary file type, not ingestible as text)" +
                                    kReset + "\n"))
      << err.str();
  // The broken item is not recorded, so a later resume tries it again.
  EXPECT_EQ(progress(), (resumable::ProgressEntries{{"a", "tag-a"}}));
}

// Items given one pull at a time, the way a bucket is listed page by page, until the listing fails.
class FailingListing final : public resumable::ItemSource<source::IngestItem> {
 public:
  FailingListing(std::vector<source::IngestItem> items, Error failure)
      : items_(std::move(items)), failure_(std::move(failure)) {}
  // Each call counts a pull and hands out items in order; once they run out, every further pull
  // returns the failure and never an empty optional.
  Result<std::optional<source::IngestItem>> next() override {
    ++pulls;
    if (next_ == items_.size()) return failure_;
    return std::optional<source::IngestItem>(items_[next_++]);
  }
  int pulls = 0;

 private:
  std::vector<source::IngestItem> items_;
  size_t next_ = 0;
  Error failure_;
};

TEST_F(BulkIngestTest, AListingThatFailsAtOnceEndsBeforeTheProgressFileIsTouched) {
  // An empty listing fails on its very first pull.
  FailingListing listing({}, makeError("HTTP 403: denied"));
  EXPECT_EQ(runBulkIngestFrom(service.calls(), "c", listing, "s3://b/p", {}, Io{out, err}), 1);
  // The listing error is prefixed with "list" and the source name.
  EXPECT_EQ(err.str(), "error: list s3://b/p: HTTP 403: denied\n");
  EXPECT_EQ(listing.pulls, 1);
  EXPECT_EQ(service.postCount, 0u);
  EXPECT_FALSE(fs::exists(resumable::kAnswersProgressFile));
}

TEST_F(BulkIngestTest, AListingThatFailsLaterEndsTheRunWithWhatWasPostedSaved) {
  FailingListing listing({textItem("a", "alpha"), textItem("b", "beta")}, makeError("HTTP 500: down"));
  service.posts = {answer(200, ok("a")), answer(200, ok("b"))};
  EXPECT_EQ(runBulkIngestFrom(service.calls(), "c", listing, "s3://b/p", {}, Io{out, err}), 1);
  // The document held when the listing failed is still posted; the run then ends with the listing's line.
  EXPECT_EQ(err.str(),
            "\033[32m✓ ingested batch of 1 — 1/1 done\033[0m\n"
            "\033[32m✓ ingested batch of 1 — 2/2 done\033[0m\n"
            "error: list s3://b/p: HTTP 500: down\n");
  EXPECT_EQ(out.str(), "{\"name\":\"a\"}\n{\"name\":\"b\"}\n");
  // Two pulls return items, and the third returns the failure.
  EXPECT_EQ(listing.pulls, 3);
  // Both documents posted before the failure are kept in the progress file.
  EXPECT_EQ(progress(), (resumable::ProgressEntries{{"a", "tag-a"}, {"b", "tag-b"}}));
}

}  // namespace
}  // namespace tamlo::answers
