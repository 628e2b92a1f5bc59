#include "cmd_mcp/json_rpc.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::mcp {
namespace {

TEST(JsonRpc, MalformedLinesGetTheProtocolErrors) {
  struct Case {
    std::string line;
    int code;
    std::string id;
  };
  const Case cases[] = {
      {"{not json", kParseError, "null"},
      {"", kParseError, "null"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidRequest, "null"},
      {"42", kInvalidRequest, "null"},
      {R"({"id":1,"method":"ping"})", kInvalidRequest, "1"},
      {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", kInvalidRequest, R"("a")"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest, "null"},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", kInvalidRequest, "null"},
      {R"({"jsonrpc":"2.0","id":7,"method":3})", kInvalidRequest, "7"},
      {R"({"jsonrpc":"2.0","id":7})", kInvalidRequest, "7"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":[1]})", kInvalidParams, "7"},
  };
  for (const Case& c : cases) {
    auto read = readMessage(c.line);
    ASSERT_TRUE(std::holds_alternative<RpcError>(read)) << c.line;
    EXPECT_EQ(std::get<RpcError>(read).code, c.code) << c.line;
    EXPECT_EQ(std::get<RpcError>(read).id, c.id) << c.line;
  }
}

TEST(JsonRpc, SortsRequestsNotificationsAndResponses) {
  auto request = readMessage(R"({"jsonrpc":"2.0","id":"x\u0041","method":"tools/call","params":{"name":"embed"}})");
  ASSERT_TRUE(std::holds_alternative<Message>(request));
  const Message& m = std::get<Message>(request);
  EXPECT_EQ(m.type, Message::Type::Request);
  EXPECT_EQ(m.id, R"("xA")");
  EXPECT_EQ(m.method, "tools/call");
  EXPECT_EQ(m.params.find("name")->str(), "embed");

  auto note = readMessage(R"({"jsonrpc":"2.0","method":"notifications/initialized","params":"ignored"})");
  ASSERT_TRUE(std::holds_alternative<Message>(note));
  EXPECT_EQ(std::get<Message>(note).type, Message::Type::Notification);
  EXPECT_TRUE(std::get<Message>(note).params.isNull());

  auto answer = readMessage(R"({"jsonrpc":"2.0","id":3,"result":{}})");
  ASSERT_TRUE(std::holds_alternative<Message>(answer));
  EXPECT_EQ(std::get<Message>(answer).type, Message::Type::Response);
}

TEST(JsonRpc, LinesAreCompactAndEchoTheId) {
  EXPECT_EQ(resultLine("12", "{}"), R"({"jsonrpc":"2.0","id":12,"result":{}})");
  EXPECT_EQ(errorLine({R"("a")", kMethodNotFound, "Method not found: <x>"}),
            R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not found: \u003cx\u003e"}})");
}

}  // namespace
}  // namespace tamlo::mcp
