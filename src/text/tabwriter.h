// Plain-text tables with elastic tab stops: the text is written with a tab after each cell, and every
// cell that a tab ends is padded with spaces to the widest such cell of its column plus the padding.
// A column is a run of adjacent lines that all have a cell there, so a line with fewer cells (a heading,
// an empty line) starts new columns below it. Widths count characters (UTF-8 code points; an invalid
// byte counts as one), not bytes, so accented and CJK text lines up like ASCII.
//
// Besides the tab, a vertical tab ends a cell as well, and a form feed ends a line (written as a line feed)
// and closes every open column, the way the classic elastic-tabstop writers treat them.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace tamlo {

// The text laid out with cells padded by spaces; the last cell of each line (after its last tab) is never
// padded. A column is at least `minWidth` characters wide, padding included.
std::string alignTabs(std::string_view text, std::size_t minWidth, std::size_t padding);

// Collects text and writes it aligned when flushed. Nothing reaches the stream before flush(), because a
// later line can still widen a column.
class TabWriter {
 public:
  TabWriter(std::ostream& out, std::size_t minWidth, std::size_t padding)
      : out_(out), minWidth_(minWidth), padding_(padding) {}

  TabWriter& write(std::string_view text) {
    buffer_ += text;
    return *this;
  }
  void flush();

 private:
  std::ostream& out_;
  std::size_t minWidth_;
  std::size_t padding_;
  std::string buffer_;
};

}  // namespace tamlo
