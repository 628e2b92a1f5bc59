// Values held to the tools' JSON Schemas: a tool's arguments before anything is sent, and a service's
// answer before it goes out as structured content a client will check. The schemas are the catalogue's
// own, so what a client is shown and what the server holds it to cannot drift apart. The keywords the
// catalogue uses are the ones understood: type, properties, required, additionalProperties, items,
// minItems, maxItems, minLength, minimum, maximum and enum.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/json_value.h"

namespace tamlo::mcp {

// The first place `value` breaks `schema`, as `"rows[0].relevance" is required`; a member not in the
// schema's properties reads `unknown argument "name"` at the top and `"rows[0]" has an unknown member
// "name"` below it. `root` names the whole value.
std::optional<std::string> schemaFault(const json::Value& schema, const json::Value& value, std::string_view root);

// A catalogued tool's "inputSchema" or "outputSchema", or null when it has none.
const json::Value* toolSchema(std::string_view tool, std::string_view which);

// The fault of a tool's arguments against its input schema, as the tool reports it
// ("invalid arguments: ...").
std::optional<std::string> argumentsFault(std::string_view tool, const json::Value& arguments);

}  // namespace tamlo::mcp
