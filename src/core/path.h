// Lexical path handling with the conventional rules: joining drops empty elements and cleans the result
// ("a//b/../c" -> "a/c"), so paths printed in messages look the same whichever way they were built.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tamlo {

// The shortest equivalent path: repeated slashes folded, "." elements removed, ".." elements removed
// together with the element before them, ".." at the root dropped; "" becomes ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
std::string joinPath(std::initializer_list<std::string_view> elements);

// Everything but the last element, cleaned ("/a/b" -> "/a", "b" -> ".", "/" -> "/").
std::string dirName(std::string_view path);

// The last element, trailing slashes ignored ("a/b.txt" -> "b.txt", "a/" -> "a", "/" -> "/", "" -> ".").
std::string_view baseName(std::string_view path);

}  // namespace tamlo
