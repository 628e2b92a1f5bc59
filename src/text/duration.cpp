#include "text/duration.h"

namespace tamlo {
namespace {

// Writes the low `prec` decimal digits of v as a fraction, right to left ending at `w`, without trailing
// zeros (and without the point when they are all zero); returns the new start and the remaining value.
char* writeFraction(char* w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--w = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--w = '.';
  return w;
}

char* writeInt(char* w, uint64_t v) {
  if (v == 0) {
    *--w = '0';
    return w;
  }
  while (v > 0) {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

// Built right to left in a fixed buffer, the largest unit first in the result: the shape people know from
// other tools (1h2m3.5s, 1.5µs), with "0s" for zero and no unit above hours.
std::string formatDuration(std::chrono::nanoseconds d) {
  constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  char buf[32];
  char* const end = buf + sizeof buf;
  char* w = end;
  const int64_t n = d.count();
  const bool negative = n < 0;
  // Negating in unsigned arithmetic keeps the most negative value representable.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);

  if (u < kSecond) {
    *--w = 's';
    int prec = 0;
    if (u == 0) {
      return "0s";
    } else if (u < kMicro) {
      *--w = 'n';
    } else if (u < kMilli) {
      prec = 3;
      *--w = '\xB5';  // U+00B5 MICRO SIGN, in UTF-8
      *--w = '\xC2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = writeFraction(w, u, prec);
    w = writeInt(w, u);
  } else {
    *--w = 's';
    w = writeFraction(w, u, 9);
    w = writeInt(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = writeInt(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = writeInt(w, u);
      }
    }
  }
  if (negative) *--w = '-';
  return std::string(w, end);
}

}  // namespace tamlo
