// Terminal styles for status text on standard error. They are always written: the output contract has
// no terminal test and no switch, and scripts that read standard error expect the same bytes every run.
#pragma once

namespace tamlo::style {

inline constexpr const char* kGreen = "\033[32m";
inline constexpr const char* kRed = "\033[31m";
inline constexpr const char* kYellow = "\033[33m";
inline constexpr const char* kDim = "\033[2m";
inline constexpr const char* kBold = "\033[1m";
inline constexpr const char* kReset = "\033[0m";
// Starts a line that replaces the current one.
inline constexpr const char* kReplaceLine = "\r\033[K";
// Moves the cursor up three lines, to redraw a three-line block.
inline constexpr const char* kUp3 = "\033[3A";

}  // namespace tamlo::style
