#include "text/mask.h"

#include <gtest/gtest.h>

namespace tamlo {
namespace {

TEST(MaskKey, ShowsOnlyAPrefixOfLongKeys) {
  const struct {
    std::string key;
    size_t visible;
    std::string shown;
  } cases[] = {
      {"tml_live_0123456789abcdefghijklmnopqrstu", 8, "tml_live..."},
      {"123456789", 8, "12345678..."},
      {"12345678", 8, "***"},  // a prefix of a short key would be most of it
      {"k", 8, "***"},
      {"1234567890123", 12, "123456789012..."},
      {"123456789012", 12, "***"},
      {" padded key ", 8, " padded ..."},  // bytes as stored, not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(maskKey(c.key, c.visible), c.shown) << c.key;
}

}  // namespace
}  // namespace tamlo
