#include "text/tabwriter.h"

#include <algorithm>
#include <vector>

#include "text/pad.h"

namespace tamlo {

namespace {

struct Cell {
  std::string_view text;
  std::size_t width;
};

struct Line {
  std::vector<Cell> cells;
  bool terminated = false;     // ended by a line feed or form feed, so one is written after it
  bool closesColumns = false;  // a form feed: nothing below aligns with anything above
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines(1);
  std::size_t start = 0;
  const auto endCell = [&](std::size_t end) {
    const std::string_view cell = text.substr(start, end - start);
    lines.back().cells.push_back(Cell{cell, codePointCount(cell)});
    start = end + 1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t' || c == '\v') {
      endCell(i);
    } else if (c == '\n' || c == '\f') {
      endCell(i);
      Line& line = lines.back();
      line.terminated = true;
      line.closesColumns = c == '\f';
      lines.emplace_back();
    }
  }
  // Unterminated text at the end is a cell of its own only when there is some: a trailing tab leaves the
  // cell before it the last one of its line, and therefore unpadded.
  if (start < text.size()) endCell(text.size());
  if (lines.back().cells.empty()) lines.pop_back();
  return lines;
}

// Lays out one run of lines between column-closing lines. Columns are found left to right: a block of
// adjacent lines that all have a tab-ended cell in the current column fixes that column's width, and the
// columns to its right are worked out within that block only.
class Formatter {
 public:
  Formatter(const std::vector<Line>& lines, std::size_t minWidth, std::size_t padding, std::string& out)
      : lines_(lines), minWidth_(minWidth), padding_(padding), out_(out) {}

  void format(std::size_t line0, std::size_t line1) {
    const std::size_t column = widths_.size();
    for (std::size_t cur = line0; cur < line1; ++cur) {
      if (!hasColumn(cur, column)) continue;
      writeLines(line0, cur);
      line0 = cur;
      std::size_t width = minWidth_;
      for (; cur < line1 && hasColumn(cur, column); ++cur) {
        width = std::max(width, lines_[cur].cells[column].width + padding_);
      }
      widths_.push_back(width);
      format(line0, cur);
      widths_.pop_back();
      line0 = cur;
    }
    writeLines(line0, line1);
  }

 private:
  // The last cell of a line is not ended by a tab and belongs to no column.
  bool hasColumn(std::size_t line, std::size_t column) const { return column + 1 < lines_[line].cells.size(); }

  void writeLines(std::size_t line0, std::size_t line1) {
    for (std::size_t i = line0; i < line1; ++i) {
      const Line& line = lines_[i];
      for (std::size_t j = 0; j < line.cells.size(); ++j) {
        const Cell& cell = line.cells[j];
        out_ += cell.text;
        if (j < widths_.size()) out_.append(widths_[j] - cell.width, ' ');
      }
      if (line.terminated) out_ += '\n';
    }
  }

  const std::vector<Line>& lines_;
  std::size_t minWidth_;
  std::size_t padding_;
  std::string& out_;
  std::vector<std::size_t> widths_;
};

}  // namespace

std::string alignTabs(std::string_view text, std::size_t minWidth, std::size_t padding) {
  const std::vector<Line> lines = splitLines(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  Formatter formatter(lines, minWidth, padding, out);
  std::size_t start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].closesColumns) {
      formatter.format(start, i + 1);
      start = i + 1;
    }
  }
  formatter.format(start, lines.size());
  return out;
}

void TabWriter::flush() {
  out_ << alignTabs(buffer_, minWidth_, padding_);
  buffer_.clear();
}

}  // namespace tamlo
