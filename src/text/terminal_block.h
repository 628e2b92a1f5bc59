// A status block redrawn in place on a terminal. At a terminal, a line wider than the window wraps onto a
// second row, and the cursor-up that starts the next redraw then lands inside the old block, leaving stale
// copies in the scroll-back: so each line is cut to the window's width, read again when the window changes.
// Redraws are also held to a few a second, since a fast run would otherwise spend more on escapes than on
// work. Anywhere else (a file, a pipe, a test's string stream) every draw is written as given.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace tamlo {

// The terminal cells the visible text of `s` takes: escape sequences, carriage returns and line feeds
// take none, wide characters (CJK, most emoji) two, combining marks none.
std::size_t displayCells(std::string_view s);

// Cuts every line of `block` to at most `width` cells of visible text. Escape sequences are kept where
// they stand, so a style still ends where it did; the line feeds stay too. Width 0 cuts nothing.
std::string fitLines(std::string_view block, std::size_t width);

class BlockPainter {
 public:
  // Fits and paces only when `out` is the process's standard error and that is a terminal.
  explicit BlockPainter(std::ostream& out, std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  BlockPainter(const BlockPainter&) = delete;
  BlockPainter& operator=(const BlockPainter&) = delete;

  // `up` moves the cursor over the previous block and `block` is the new one. Elsewhere than at a terminal
  // both are written as given. At a terminal the cursor moves up only over a block this painter drew, and
  // a draw that comes too soon after the last is held until the next one or flush().
  void draw(std::string_view up, std::string block);
  // Draws the block held back, if any, so the last state is what stays on the screen.
  void flush();

  bool atTerminal() const { return terminal_; }

 private:
  void paint(std::string_view up, const std::string& block);

  std::ostream& out_;
  bool terminal_ = false;
  std::chrono::milliseconds interval_;
  std::size_t width_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
  std::string heldUp_;
  std::string held_;
  bool holding_ = false;
};

}  // namespace tamlo
