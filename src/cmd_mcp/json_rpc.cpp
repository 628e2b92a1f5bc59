/*
 * Parses one stdio line into a JSON-RPC message, checking in order: valid JSON, a single object,
 * any id a string or number, jsonrpc equal to "2.0", and method a string. Each failure yields an
 * RpcError that carries the id once it has been read. The line is kept in a shared string so spans
 * inside params stay valid. resultLine and errorLine wrap an id that is already JSON text into
 * reply lines.
 */
#include "cmd_mcp/json_rpc.h"

#include "text/json_escape.h"
#include "text/json_writer.h"

namespace tamlo::mcp {

namespace {

RpcError invalid(std::string id, std::string message) {
  return RpcError{std::move(id), kInvalidRequest, std::move(message)};
}

}  // namespace

// Strings are re-escaped into quoted JSON and numbers keep their source text, so the echo is
// exact: id 7 gives 7, and id "a" gives "a" with its quotes. Any other type gives "", which
// readMessage treats as invalid.
std::string idText(const json::Value& id) {
  if (id.isString()) {
    std::string text;
    json::appendString(text, id.str());
    return text;
  }
  if (id.isNumber()) return id.numberText();
  return {};
}

std::variant<Message, RpcError> readMessage(std::string line) {
  // The text is made shared before parsing so that spans into it can outlive this call through
  // Message::text.
  auto text = std::make_shared<const std::string>(std::move(line));
  auto parsed = json::parse(*text);
  if (!parsed) return RpcError{"null", kParseError, "Parse error: " + parsed.error()};
  const json::Value& value = *parsed;
  if (value.isArray()) return invalid("null", "Invalid Request: batches are not supported");
  if (!value.isObject()) return invalid("null", "Invalid Request: a message is a JSON object");

  Message message;
  message.text = text;
  const json::Value* id = value.find("id");
  if (id != nullptr) {
    message.id = idText(*id);
    // An id that is null, a boolean, an object or an array is rejected with id null, since it has
    // no text to echo.
    if (message.id.empty()) return invalid("null", "Invalid Request: id must be a string or a number");
  }
  const json::Value* version = value.find("jsonrpc");
  if (version == nullptr || !version->isString() || version->str() != "2.0") {
    // Once an id has been read, its text is echoed; before that, the error carries null.
    return invalid(id ? message.id : "null", "Invalid Request: jsonrpc must be \"2.0\"");
  }
  const json::Value* method = value.find("method");
  if (method == nullptr) {
    // A message without method counts as a response only with both an id and a result or error
    // member; for example, {"jsonrpc":"2.0","id":1,"result":{}} is a Response.
    if (id != nullptr && (value.find("result") != nullptr || value.find("error") != nullptr)) {
      message.type = Message::Type::Response;
      return message;
    }
    return invalid(id ? message.id : "null", "Invalid Request: method is missing");
  }
  if (!method->isString()) return invalid(id ? message.id : "null", "Invalid Request: method must be a string");
  message.method = method->str();
  message.type = id ? Message::Type::Request : Message::Type::Notification;
  // params set to null is treated the same as absent.
  if (const json::Value* params = value.find("params"); params != nullptr && !params->isNull()) {
    // A notification has no one to hear about its bad params: it goes on without them.
    if (params->isObject()) {
      message.params = *params;
    } else if (id != nullptr) {
      // Only a request, which has someone to answer, gets kInvalidParams for params that are not
      // an object.
      return RpcError{message.id, kInvalidParams, "Invalid params: params must be an object"};
    }
  }
  return message;
}

std::string resultLine(std::string_view id, std::string_view result) {
  // id and result are spliced in as raw text with no escaping, so both must already be JSON; the
  // id is as made by idText.
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
  line += id;
  line += ",\"result\":";
  line += result;
  line += '}';
  return line;
}

std::string errorLine(const RpcError& error) {
  json::Writer w;
  // The error object goes through the writer so the message is escaped, while the id is still
  // inserted raw.
  w.beginObject().key("code").int64(error.code).key("message").string(error.message).endObject();
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
  line += error.id;
  line += ",\"error\":";
  line += w.str();
  line += '}';
  return line;
}

}  // namespace tamlo::mcp
