// Reading the XML answers of AWS-style services (S3 listings, STS results) with pugixml.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace tamlo::s3 {

// The element's name without a namespace prefix: services differ in whether they qualify elements, and
// with which prefix.
std::string_view localName(const pugi::xml_node& node);

// The character data directly inside an element, CDATA sections included; text of nested elements is not
// part of it.
std::string textOf(const pugi::xml_node& node);

// The first child element with this local name, or an empty node.
pugi::xml_node childNamed(const pugi::xml_node& node, std::string_view name);

}  // namespace tamlo::s3
