// NO_COLOR: a user who sets it (to anything but the empty string) wants no escape sequences at all, from
// any command. Rather than asking every message to check, standard error as a whole is passed through
// this filter, so the messages keep one spelling and the rule has one home.
#pragma once

#include <streambuf>

namespace tamlo {

// Whether the environment asks for text without escape sequences.
bool noColorRequested();

// Forwards everything written to it to `next`, less the escape sequences (ESC and the control sequence
// it starts, up to its final byte). A sequence split across writes is still recognised.
class EscapeStripBuffer : public std::streambuf {
 public:
  explicit EscapeStripBuffer(std::streambuf* next) : next_(next) {}

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  enum class State { Text, Escape, Control };
  // Whether c is part of a sequence (and so dropped); moves the state along.
  bool swallow(unsigned char c);

  std::streambuf* next_;
  State state_ = State::Text;
};

}  // namespace tamlo
