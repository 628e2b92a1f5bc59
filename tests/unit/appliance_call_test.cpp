// The service's JSON call against a scripted peer on 127.0.0.1: what goes out and how the answer is
// decoded.
#include "net/appliance_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_http_server.h"

namespace tamlo::net {
namespace {

using namespace std::chrono_literals;
using testing_support::okResponse;
using testing_support::Reply;
using testing_support::ScriptedServer;

TEST(ApplianceGet, SendsOnlyTheKeyAndDecodesObjectsOnly) {
  std::string body = R"({"status": "done", "result": [1, 2]})";
  ScriptedServer server([&](const std::string&) { return Reply{okResponse(body)}; });

  auto response = applianceGetTimeout(server.url("///"), "/v1/wield/c/jobs/j1?tier=precision", "k-1", 5s);
  ASSERT_TRUE(response.ok()) << response.error();
  const std::string request = server.requests().back();
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /v1/wield/c/jobs/j1?tier=precision HTTP/1.1");
  EXPECT_NE(request.find("\r\nAuthorization: Bearer k-1\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Content-Type"), std::string::npos);
  EXPECT_EQ(request.find("Accept"), std::string::npos);
  EXPECT_EQ(request.find("User-Agent"), std::string::npos);

  // The decoded table's source spans stay valid however the response is moved.
  std::vector<ApplianceResponse> kept;
  kept.push_back(std::move(*response));
  kept.resize(8);
  ASSERT_TRUE(kept[0].table.isObject());
  ASSERT_NE(kept[0].table.find("result"), nullptr);
  EXPECT_EQ(kept[0].table.find("result")->raw(), "[1, 2]");

  body = "ok";
  auto plain = applianceGetTimeout(server.url(""), "/x", "", 5s);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->body, "ok");
  EXPECT_TRUE(plain->table.isObject());
  EXPECT_TRUE(plain->table.members().empty());
  EXPECT_EQ(server.requests().back().find("Authorization"), std::string::npos);
}

}  // namespace
}  // namespace tamlo::net
