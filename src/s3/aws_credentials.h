// The account a request to the store is signed with, and who hands it out. Temporary credentials change
// during a long run, so the client asks its provider for them before every request instead of keeping one
// copy; the provider is shared by the worker threads of bulk ingest.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"

namespace tamlo::s3 {

struct AwsCredentials {
  std::string accessKeyID;
  std::string secretKey;
  std::string sessionToken;  // empty for long-term keys
  // When the store stops accepting them; none for long-term keys.
  std::optional<std::chrono::system_clock::time_point> expiration;
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  // Safe to call from several threads at once. An error means no usable credentials are to be had now.
  virtual Result<AwsCredentials> current() const = 0;
};

// Keys that never change: from the environment or a profile.
class StaticCredentials : public CredentialsProvider {
 public:
  explicit StaticCredentials(AwsCredentials credentials) : credentials_(std::move(credentials)) {}
  Result<AwsCredentials> current() const override { return credentials_; }

 private:
  AwsCredentials credentials_;
};

}  // namespace tamlo::s3
