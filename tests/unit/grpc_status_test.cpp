#include "cmd_embed/grpc_status.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::embed {
namespace {

const std::string kBar = "━━━━━━━━━━━━━━━━━━━━━";

TEST(GrpcStatus, AuthMarkers) {
  EXPECT_EQ(authMarker(1), "\033[32mmTLS ✓\033[0m");
  EXPECT_EQ(authMarker(2), "key ✓");
  EXPECT_EQ(authMarker(0), "\033[31mauth ✗\033[0m");
  EXPECT_EQ(authMarker(3), "\033[31mauth ✗\033[0m");
}

TEST(GrpcStatus, SingleRequestBlock) {
  EXPECT_EQ(
      statusSingle("ultra", CallTiming{31, 0, -4969, 5000}, 4096, 12, 1),
      "\033[1m⚡ tamlo embed ultra \033[32m" + kBar +
          "\033[0m 31\033[0mms\n"
          "  tls=0ms  grpc=-4969ms  engine=5000ms  │  \033[2m4096\033[0md  │  12 tok  │  \033[32mmTLS ✓\033[0m\n");
}

TEST(GrpcStatus, ErrorBlock) {
  const std::string heading = "\r\033[K\033[1m⚡ tamlo embed pro " + kBar + " \033[31mBLOCKED\033[0m\n";
  EXPECT_EQ(statusError("pro", 0, "rpc error: code = Unavailable desc = x", 0),
            heading + "\r\033[K\033[31m  0 rpc error: code = Unavailable desc = x\033[0m\n");
  EXPECT_EQ(statusError("pro", 8, "slow down", 3), heading + "\r\033[K\033[31m  8 slow down  │  retry in 3s\033[0m\n");
}

}  // namespace
}  // namespace tamlo::embed
