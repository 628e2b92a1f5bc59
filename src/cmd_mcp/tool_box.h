// The tools a session serves, seen from the protocol side: their catalogue for tools/list and a call.
// The session knows nothing of the service; tests give it tools of their own.
#pragma once

#include <string>
#include <string_view>

#include "cmd_mcp/call_control.h"
#include "text/json_value.h"

namespace tamlo::mcp {

struct ToolOutcome {
  bool isError = false;
  std::string text;        // the content shown to the model: the result document, or the error line
  std::string structured;  // a JSON object for structuredContent, or empty
};

class ToolBox {
 public:
  virtual ~ToolBox() = default;
  // The "tools" array of tools/list, as compact JSON.
  virtual const std::string& catalog() const = 0;
  virtual bool has(std::string_view name) const = 0;
  // Runs on a worker thread, several at once; `arguments` is an object.
  virtual ToolOutcome call(std::string_view name, const json::Value& arguments, CallControl& control) = 0;
};

}  // namespace tamlo::mcp
