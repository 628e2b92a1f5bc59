#include "embedding/embed_call.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "text/utf8.h"

namespace tamlo::embedding {
namespace {

TEST(Utf8, IsValid) {
  EXPECT_TRUE(utf8::isValid(""));
  EXPECT_TRUE(utf8::isValid("plain ascii"));
  EXPECT_TRUE(utf8::isValid("caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80"));
  EXPECT_FALSE(utf8::isValid("caf\xe9"));       // Latin-1
  EXPECT_FALSE(utf8::isValid("\xc0\xaf"));      // overlong
  EXPECT_FALSE(utf8::isValid("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(utf8::isValid("\xf0\x9f\x98"));  // cut short
}

// The channel leads nowhere: a call that got as far as the wire would fail as Unavailable.
class EmbedCall : public ::testing::Test {
 protected:
  std::unique_ptr<tamlo::v1::EmbedService::Stub> stub_ =
      tamlo::v1::EmbedService::NewStub(grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials()));
};

TEST_F(EmbedCall, InvalidUtf8IsRefusedBeforeSending) {
  tamlo::v1::EmbedRequest request;
  request.add_texts("fine");
  request.add_texts("caf\xe9");
  request.set_model("turbo");
  grpc::ClientContext context;
  tamlo::v1::EmbedResponse response;
  const grpc::Status status = callEmbed(*stub_, context, request, response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(),
            "grpc: error while marshaling: proto: field tamlo.v1.EmbedRequest.texts contains invalid UTF-8");
}

TEST_F(EmbedCall, ValidRequestReachesTheChannel) {
  tamlo::v1::EmbedRequest request;
  request.add_texts("caf\xc3\xa9");
  request.set_model("turbo");
  grpc::ClientContext context;
  tamlo::v1::EmbedResponse response;
  EXPECT_EQ(callEmbed(*stub_, context, request, response).error_code(), grpc::StatusCode::UNAVAILABLE);
}

}  // namespace
}  // namespace tamlo::embedding
