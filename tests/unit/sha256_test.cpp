#include "crypto/sha256.h"

#include <gtest/gtest.h>

namespace tamlo::crypto {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256(std::string("\0x", 2)).size(), 32u);
}

TEST(Sha256, HmacKnownAnswers) {
  // RFC 4231 test cases 2 and 6 (a key longer than the block).
  EXPECT_EQ(lowerHex(hmacSHA256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(lowerHex(hmacSHA256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Sha256, LowerHex) { EXPECT_EQ(lowerHex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff"); }

}  // namespace
}  // namespace tamlo::crypto
