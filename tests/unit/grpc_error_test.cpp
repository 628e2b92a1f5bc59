#include "net/grpc_error.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

namespace tamlo::net {
namespace {

TEST(GrpcError, CodeNames) {
  const char* const names[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  for (int code = 0; code < 17; ++code) EXPECT_EQ(statusCodeName(code), names[code]) << code;
  EXPECT_EQ(statusCodeName(17), "Code(17)");
  EXPECT_EQ(statusCodeName(-1), "Code(-1)");
}

TEST(GrpcError, Text) {
  EXPECT_EQ(rpcErrorText(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "bad key")),
            "rpc error: code = Unauthenticated desc = bad key");
  EXPECT_EQ(rpcErrorText(14, ""), "rpc error: code = Unavailable desc = ");
}

}  // namespace
}  // namespace tamlo::net
