// The streams a command writes to. main passes std::cout/std::cerr; unit tests pass string streams.
#pragma once

#include <iostream>

namespace tamlo {

struct Io {
  std::ostream& out;
  std::ostream& err;
};

inline Io processIo() { return Io{std::cout, std::cerr}; }

}  // namespace tamlo
