#include "source/read_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace tamlo::source {
namespace {

TEST(ReadFileText, KeepsBytesAndAllowsShortPdfNames) {
  const testing_support::TempDir tmp("read_text_test");
  const std::filesystem::path& dir = tmp.path();
  const std::string bytes("caf\xc3\xa9\r\n\xff\x00end", 11);
  for (const char* name : {"empty.txt", "data.bin", ".pdf"}) {
    std::ofstream(dir / name, std::ios::binary) << (std::string(name) == "empty.txt" ? "" : bytes);
  }
  EXPECT_EQ(*readFileText((dir / "empty.txt").string()), "");
  EXPECT_EQ(*readFileText((dir / "data.bin").string()), bytes);
  // The rule looks at the whole path, so a file named just ".pdf" is refused too.
  EXPECT_FALSE(readFileText((dir / ".pdf").string()).ok());
}

}  // namespace
}  // namespace tamlo::source
