// Temporary credentials kept fresh for a long run: fetched on first use, fetched again once they come
// within a margin of their expiration, so no request is signed with keys the store is about to refuse.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "s3/aws_credentials.h"

namespace tamlo::s3 {

// Several minutes, as the SDKs leave: enough for a slow request signed just before the renewal to arrive
// while its keys are still good, and for a clock that runs a little behind the issuer's.
inline constexpr std::chrono::seconds kRenewalMargin{std::chrono::minutes(5)};

class RenewingCredentials : public CredentialsProvider {
 public:
  using Fetch = std::function<Result<AwsCredentials>()>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit RenewingCredentials(Fetch fetch, std::chrono::seconds margin = kRenewalMargin,
                               Clock clock = &std::chrono::system_clock::now);

  // One thread fetches while the others wait for its result rather than each asking the issuer. A failed
  // renewal is not an error while the held credentials have not yet expired: the next request tries again.
  Result<AwsCredentials> current() const override;

 private:
  Fetch fetch_;
  std::chrono::seconds margin_;
  Clock clock_;
  mutable std::mutex mutex_;
  mutable std::optional<AwsCredentials> held_;
};

}  // namespace tamlo::s3
