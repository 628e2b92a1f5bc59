#include "text/no_color.h"

#include <cstdlib>
#include <string>

namespace tamlo {

bool noColorRequested() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && *value != '\0';
}

bool EscapeStripBuffer::swallow(unsigned char c) {
  switch (state_) {
    case State::Text:
      if (c != 0x1B) return false;
      state_ = State::Escape;
      return true;
    case State::Escape: state_ = c == '[' ? State::Control : State::Text; return true;
    case State::Control:
      // Parameter and intermediate bytes (0x20 to 0x3F) continue the sequence; the final byte ends it.
      if (c < 0x20 || c > 0x3F) state_ = State::Text;
      return true;
  }
  return false;
}

EscapeStripBuffer::int_type EscapeStripBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  if (swallow(static_cast<unsigned char>(traits_type::to_char_type(ch)))) return ch;
  return next_->sputc(traits_type::to_char_type(ch));
}

std::streamsize EscapeStripBuffer::xsputn(const char* s, std::streamsize n) {
  std::string kept;
  kept.reserve(static_cast<std::size_t>(n));
  for (std::streamsize i = 0; i < n; ++i) {
    if (!swallow(static_cast<unsigned char>(s[i]))) kept.push_back(s[i]);
  }
  // One write downstream, so a message still reaches the descriptor whole.
  const auto size = static_cast<std::streamsize>(kept.size());
  return next_->sputn(kept.data(), size) == size ? n : 0;
}

int EscapeStripBuffer::sync() { return next_->pubsync(); }

}  // namespace tamlo
