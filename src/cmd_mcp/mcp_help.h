/*
 * Declares the accessor for the mcp command's manual text.
 */
#pragma once

#include <string>

namespace tamlo::mcp {

const std::string& mcpHelp();

}  // namespace tamlo::mcp
