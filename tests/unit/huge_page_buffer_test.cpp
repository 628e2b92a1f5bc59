#include "core/huge_page_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace tamlo {
namespace {

TEST(HugePageBuffer, SizesAndAlignment) {
  const struct {
    std::size_t asked, size;
  } cases[] = {
      {0, 0},
      {1, std::size_t{2} << 20},
      {(std::size_t{3} << 20) + 5, std::size_t{4} << 20},
  };
  for (const auto& c : cases) {
    HugePageBuffer buffer(c.asked);
    EXPECT_EQ(buffer.size(), c.size) << c.asked;
    if (c.size == 0) {
      EXPECT_EQ(buffer.data(), nullptr);
      continue;
    }
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % (std::size_t{2} << 20), 0u);
    // Zeroed and writable to its last byte.
    EXPECT_EQ(buffer.data()[0], 0);
    EXPECT_EQ(buffer.data()[buffer.size() - 1], 0);
    std::memset(buffer.data(), 'x', buffer.size());
    EXPECT_EQ(buffer.data()[buffer.size() - 1], 'x');
  }
}

}  // namespace
}  // namespace tamlo
