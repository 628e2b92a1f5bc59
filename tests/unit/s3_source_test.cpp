/*
 * Checks prepareS3Source, which turns an --ingest-dir URI, an optional endpoint flag and AWS
 * environment variables into a bucket location and a client. The fixture's prepare sets the
 * environment for that one call and captures standard error. Each case can then check both the
 * result and that nothing was printed. Refusals must come back as usage errors rather than as
 * printed messages.
 */
#include "s3/s3_source.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "test_support.h"

namespace tamlo::s3 {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// The preparation makes no request, so every case runs without a store. Each case sets all four
// variables and hides the other sources of credentials and region (HOME is an empty folder), so the
// developer's own AWS settings never leak in.
struct Env {
  // nullopt unsets a variable, while an empty string sets it empty; the cases show an empty
  // endpoint or secret is refused like an unset one.
  std::optional<std::string> endpoint, accessKey, secretKey, region;
};

class S3SourceTest : public ::testing::Test {
 protected:
  // Every scoped object is declared before the call, so all of them are in force while
  // prepareS3Source reads the environment.
  Result<S3Source> prepare(std::string_view ingestDir, std::string_view s3Endpoint, const Env& env) {
    ScopedEnv endpoint("AWS_ENDPOINT_URL", env.endpoint);
    ScopedEnv accessKey("AWS_ACCESS_KEY_ID", env.accessKey);
    ScopedEnv secretKey("AWS_SECRET_ACCESS_KEY", env.secretKey);
    ScopedEnv region("AWS_REGION", env.region);
    TempDir home("s3-source-home");
    ScopedEnv homeVar("HOME", home.path().string());
    // Held by pointer in a vector so each one stays alive, at a fixed address, until prepare
    // returns.
    std::vector<std::unique_ptr<ScopedEnv>> hidden;
    for (const char* name : {"AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE",
                             "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_ROLE_ARN", "AWS_DEFAULT_REGION"}) {
      hidden.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    // Anything written to the process's standard error is caught: only the command may print.
    std::ostringstream caught;
    std::streambuf* old = std::cerr.rdbuf(caught.rdbuf());
    Result<S3Source> source = prepareS3Source(ingestDir, s3Endpoint);
    // The old buffer goes back right after the call, before caught is destroyed, so later output
    // reaches the real stream.
    std::cerr.rdbuf(old);
    printed_ = caught.str();
    return source;
  }

  std::string printed_;
};

// An empty bucket quotes the whole URI. An endpoint from the environment alone passes the endpoint
// check, so the last case fails on the keys instead. Every refusal must map to kExitUsage.
TEST_F(S3SourceTest, RefusalsAreUsageErrorsReturnedUnprinted) {
  const std::string noEndpoint = "--ingest-dir s3://... needs an endpoint: pass --s3-endpoint or set $AWS_ENDPOINT_URL";
  const std::string noKeys = "--ingest-dir s3://... needs $AWS_ACCESS_KEY_ID and $AWS_SECRET_ACCESS_KEY";
  const Env keys{std::nullopt, "AKID", "secret", std::nullopt};
  struct Case {
    std::string ingestDir, s3Endpoint;
    Env env;
    std::string message;
  };
  const Case cases[] = {
      {"s3://", "http://127.0.0.1:9000", keys, "empty bucket in \"s3://\""},
      {"r2:///docs", "http://127.0.0.1:9000", keys, "empty bucket in \"r2:///docs\""},
      {"s3://b/p", "", keys, noEndpoint},
      {"s3://b/p", "", {"", "AKID", "secret", std::nullopt}, noEndpoint},
      {"s3://b/p", "http://127.0.0.1:9000", {std::nullopt, std::nullopt, "secret", std::nullopt}, noKeys},
      {"s3://b/p", "http://127.0.0.1:9000", {std::nullopt, "AKID", "", std::nullopt}, noKeys},
      {"s3://b/p", "", {"http://127.0.0.1:9000", std::nullopt, std::nullopt, std::nullopt}, noKeys},
  };
  for (const Case& c : cases) {
    Result<S3Source> source = prepare(c.ingestDir, c.s3Endpoint, c.env);
    ASSERT_FALSE(source) << c.ingestDir << " " << c.s3Endpoint;
    EXPECT_EQ(source.error(), c.message);
    EXPECT_EQ(exitStatusFor(source.failure()), kExitUsage) << c.message;
    EXPECT_EQ(printed_, "") << c.message;
  }
}

TEST_F(S3SourceTest, AcceptedSourceNamesBucketPrefixAndEndpoint) {
  struct Case {
    std::string ingestDir, s3Endpoint;
    Env env;
    std::string bucket, prefix, endpoint, region;
  };
  const Case cases[] = {
      {"s3://docs/2024/",
       "http://127.0.0.1:9000/",
       {"http://env:1", "AKID", "secret", std::nullopt},
       "docs",
       "2024/",
       "http://127.0.0.1:9000",
       "auto"},
      {"r2://b", "", {"http://env:1", "AKID", "secret", "eu-west-1"}, "b", "", "http://env:1", "eu-west-1"},
  };
  for (const Case& c : cases) {
    Result<S3Source> source = prepare(c.ingestDir, c.s3Endpoint, c.env);
    ASSERT_TRUE(source) << c.ingestDir << ": " << source.error();
    EXPECT_EQ(source->location.bucket, c.bucket);
    EXPECT_EQ(source->location.prefix, c.prefix);
    ASSERT_NE(source->client, nullptr);
    EXPECT_EQ(source->client->endpoint, c.endpoint);
    ASSERT_NE(source->client->credentials, nullptr);
    auto keys = source->client->credentials->current();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->accessKeyID, "AKID");
    EXPECT_EQ(keys->secretKey, "secret");
    EXPECT_EQ(source->client->region, c.region);
    EXPECT_EQ(printed_, "");
  }
}

}  // namespace
}  // namespace tamlo::s3
