#include "s3/xml_text.h"

namespace tamlo::s3 {

std::string_view localName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

std::string textOf(const pugi::xml_node& node) {
  std::string text;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

pugi::xml_node childNamed(const pugi::xml_node& node, std::string_view name) {
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_element && localName(child) == name) return child;
  }
  return {};
}

}  // namespace tamlo::s3
