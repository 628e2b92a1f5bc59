// JSON-RPC 2.0 as the agent protocol frames it on stdio: one message per line, each a single object (no
// batches). Reading sorts a line into a request, a notification or a response, or into the error the
// peer must get back; writing builds the response lines.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "text/json_value.h"

namespace tamlo::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

struct Message {
  enum class Type { Request, Notification, Response };
  Type type = Type::Notification;
  std::string id;  // requests only: the id as compact JSON text, echoed as is in the answer
  std::string method;
  json::Value params;  // an object, or null when absent
  // The line the values were read from: raw() spans of `params` point into it.
  std::shared_ptr<const std::string> text;
};

struct RpcError {
  std::string id = "null";  // the request's id when it could be read
  int code = 0;
  std::string message;
};

// Reads one line (without its line feed).
std::variant<Message, RpcError> readMessage(std::string line);

// The id a request was sent with, as compact JSON text; empty when `id` is neither a string nor a number.
std::string idText(const json::Value& id);

// {"jsonrpc":"2.0","id":ID,"result":RESULT}; `result` must be valid JSON.
std::string resultLine(std::string_view id, std::string_view result);
// {"jsonrpc":"2.0","id":ID,"error":{"code":CODE,"message":MESSAGE}}
std::string errorLine(const RpcError& error);

}  // namespace tamlo::mcp
