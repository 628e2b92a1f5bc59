#include "text/terminal_block.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "text/code_point_ranges.h"
#include "text/utf8.h"

namespace tamlo {

namespace {

// Characters a terminal draws two cells wide: the East Asian wide and full-width blocks, and the emoji
// shown in colour by default. A character missing here is counted narrow; one listed wrongly only cuts a
// line a cell early, which is the safe side.
constexpr CodePointRange kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

constexpr CodePointRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

std::size_t cellsOf(char32_t r) {
  if (r < 0x20 || r == 0x7F) return 0;
  if (inRanges(kZeroWidth, r)) return 0;
  return inRanges(kWide, r) ? 2 : 1;
}

// The length of the escape sequence at s[i] (which is ESC): a control sequence runs to its final byte,
// any other escape is two bytes.
std::size_t escapeLength(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return 1;
  if (s[i + 1] != '[') return 2;
  std::size_t k = i + 2;
  while (k < s.size() && static_cast<unsigned char>(s[k]) >= 0x20 && static_cast<unsigned char>(s[k]) <= 0x3F) ++k;
  while (k < s.size() && static_cast<unsigned char>(s[k]) >= 0x20 && static_cast<unsigned char>(s[k]) <= 0x2F) ++k;
  return k < s.size() ? k + 1 - i : s.size() - i;
}

std::atomic<bool> windowChanged{false};

void noteWindowChange(int) { windowChanged.store(true, std::memory_order_relaxed); }

std::size_t windowWidth(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void watchWindow() {
  static const bool kInstalled = [] {
    struct sigaction action {};
    action.sa_handler = noteWindowChange;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGWINCH, &action, nullptr) == 0;
  }();
  (void)kInstalled;
}

}  // namespace

std::size_t displayCells(std::string_view s) {
  std::size_t cells = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\033') {
      i += escapeLength(s, i);
      continue;
    }
    const utf8::Decoded d = utf8::decode(s, i);
    cells += cellsOf(d.rune);
    i += d.width;
  }
  return cells;
}

std::string fitLines(std::string_view block, std::size_t width) {
  if (width == 0) return std::string(block);
  std::string out;
  out.reserve(block.size());
  std::size_t cells = 0;
  for (std::size_t i = 0; i < block.size();) {
    const char c = block[i];
    if (c == '\033') {
      const std::size_t n = escapeLength(block, i);
      out.append(block.substr(i, n));
      i += n;
      continue;
    }
    if (c == '\n' || c == '\r') {
      cells = 0;
      out.push_back(c);
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(block, i);
    const std::size_t w = cellsOf(d.rune);
    if (cells + w <= width) {
      out.append(block.substr(i, d.width));
      cells += w;
    } else {
      cells = width;  // the rest of the line is dropped, even a narrow character after a wide one
    }
    i += d.width;
  }
  return out;
}

BlockPainter::BlockPainter(std::ostream& out, std::chrono::milliseconds interval) : out_(out), interval_(interval) {
  terminal_ = &out == &std::cerr && ::isatty(STDERR_FILENO) == 1;
  if (!terminal_) return;
  watchWindow();
  width_ = windowWidth(STDERR_FILENO);
}

void BlockPainter::draw(std::string_view up, std::string block) {
  if (!terminal_) {
    out_ << std::string(up) + block;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < interval_) {
    heldUp_ = up;
    held_ = std::move(block);
    holding_ = true;
    return;
  }
  paint(up, block);
}

void BlockPainter::flush() {
  if (!holding_) return;
  paint(heldUp_, held_);
}

void BlockPainter::paint(std::string_view up, const std::string& block) {
  if (windowChanged.exchange(false, std::memory_order_relaxed)) width_ = windowWidth(STDERR_FILENO);
  std::string text = drawn_ ? std::string(up) : std::string();
  text += fitLines(block, width_);
  out_ << text;
  out_.flush();
  drawn_ = true;
  holding_ = false;
  last_ = std::chrono::steady_clock::now();
}

}  // namespace tamlo
