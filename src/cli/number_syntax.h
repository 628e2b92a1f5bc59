// Flag values are read exactly as scripts written for the classic single-dash parsers spell them:
// integers with base prefixes and "_" between digits, floats in decimal or hexadecimal with the special
// values, the twelve boolean words. Defaults are printed back in the same parsers' float layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamlo::cli {

// Why a text is not a number. The two failure kinds keep their distinct wording in the diagnostic.
enum class NumberError { None, Syntax, Range };

// An int64: optional sign, the base taken from the prefix ("0b", "0o", "0x", a lone leading "0" for
// octal), "_" only between digits. Overflow is reported as soon as it happens, before any later syntax
// fault. `out` is untouched unless the result is None.
NumberError parseInteger(std::string_view s, int64_t& out);

// A decimal or hexadecimal ("0x1.8p1") floating-point literal, "_" only between digits, or
// case-insensitive "inf"/"infinity" (either with a sign) and "nan" (without one). Underflow quietly
// becomes zero or a subnormal; only overflow is a Range error. `out` is untouched unless None.
NumberError parseFloat(std::string_view s, double& out);

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts; nothing for any other text.
std::optional<bool> parseBool(std::string_view s);

// Shortest text that reads back as `v`, in %g layout: exponent form when the decimal exponent is below
// -4 or at least 6 ("1e+06", "1e-05"), plain otherwise ("0.5", "100000"); "NaN", "+Inf", "-Inf".
std::string formatFloat(double v);

}  // namespace tamlo::cli
