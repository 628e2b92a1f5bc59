#include "core/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamlo {
namespace {

TEST(CleanPath, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/b", "a/b"},
      {"a//b/", "a/b"},
      {"./a/./b", "a/b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"../a", "../a"},
      {"../../a/..", "../.."},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"a/b/../../../c", "../c"},
      {"~bob/x", "~bob/x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(JoinPath, DropsEmptyElementsAndCleans) {
  EXPECT_EQ(joinPath({"/home/u/", ".tamlo", "config.toml"}), "/home/u/.tamlo/config.toml");
  EXPECT_EQ(joinPath({"/home/u", ""}), "/home/u");
  EXPECT_EQ(joinPath({"/home/u", "/../x"}), "/home/x");
  EXPECT_EQ(joinPath({"", ""}), "");
  EXPECT_EQ(joinPath({"", "a"}), "a");
}

TEST(DirName, Table) {
  EXPECT_EQ(dirName("/a/b"), "/a");
  EXPECT_EQ(dirName("/a"), "/");
  EXPECT_EQ(dirName("b"), ".");
  EXPECT_EQ(dirName("a//b"), "a");
  EXPECT_EQ(dirName("/"), "/");
}

TEST(BaseName, Table) {
  EXPECT_EQ(baseName("corpus/sub/a.txt"), "a.txt");
  EXPECT_EQ(baseName("a.txt"), "a.txt");
  EXPECT_EQ(baseName("a/b//"), "b");
  EXPECT_EQ(baseName("/"), "/");
  EXPECT_EQ(baseName("//"), "/");
  EXPECT_EQ(baseName(""), ".");
}

}  // namespace
}  // namespace tamlo
