#include "resumable/shard.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::resumable {
namespace {

struct ShardCase {
  std::string text;
  int64_t index;
  int64_t count;
};

TEST(ParseShard, AcceptsISlashNWithinRange) {
  for (const ShardCase& c :
       {ShardCase{"", 0, 0}, ShardCase{"0/1", 0, 1}, ShardCase{"1/2", 1, 2}, ShardCase{"+3/+4", 3, 4},
        ShardCase{"007/010", 7, 10}, ShardCase{"0/9223372036854775807", 0, INT64_MAX}}) {
    auto shard = parseShard(c.text);
    ASSERT_TRUE(shard) << c.text << ": " << shard.error();
    EXPECT_EQ(shard->index, c.index) << c.text;
    EXPECT_EQ(shard->count, c.count) << c.text;
  }
}

TEST(ParseShard, RefusesWithTheTwoMessages) {
  const std::string range = "--shard wants I/N with 0 <= I < N, got ";
  const std::pair<std::string, std::string> cases[] = {
      {"1", "--shard wants I/N, e.g. 0/2, got \"1\""},
      {"half", "--shard wants I/N, e.g. 0/2, got \"half\""},
      {"2/2", range + "\"2/2\""},
      {"-1/3", range + "\"-1/3\""},
      {"1/0", range + "\"1/0\""},
      {"0/-2", range + "\"0/-2\""},
      {"/2", range + "\"/2\""},
      {"0/", range + "\"0/\""},
      {"0/2/1", range + "\"0/2/1\""},  // split at the first slash: "2/1" is no number
      {" 0/2", range + "\" 0/2\""},
      {"0x1/2", range + "\"0x1/2\""},
      {"1_0/20", range + "\"1_0/20\""},
      {"+-1/2", range + "\"+-1/2\""},
      {"0/99999999999999999999", range + "\"0/99999999999999999999\""},
      {"a\tb", "--shard wants I/N, e.g. 0/2, got \"a\\tb\""},
  };
  for (const auto& [text, message] : cases) {
    auto shard = parseShard(text);
    ASSERT_FALSE(shard) << text;
    EXPECT_EQ(shard.error(), message);
    EXPECT_EQ(shard.failure().kind, ErrorKind::Usage) << text;  // a bad --shard ends the command with 2
  }
}

TEST(InShard, FollowsCrc32OfTheIdModuloTheCount) {
  // CRC-32 (IEEE): "a" = 0xe8b7be43 = 3904355907, "123456789" = 0xcbf43926 = 3421780262, "" = 0.
  EXPECT_TRUE(inShard("a", {1, 2}));
  EXPECT_FALSE(inShard("a", {0, 2}));
  EXPECT_TRUE(inShard("a", {0, 3}));
  EXPECT_TRUE(inShard("a", {4, 7}));
  EXPECT_TRUE(inShard("123456789", {0, 2}));
  EXPECT_TRUE(inShard("123456789", {2, 3}));
  EXPECT_TRUE(inShard("123456789", {5, 7}));
  EXPECT_TRUE(inShard("", {0, 5}));
  EXPECT_TRUE(inShard("docs/a.txt", {1, 2}));  // 0xca8b58a3
  // The id's bytes, not its characters: "é" is C3 A9, CRC 0x0e048d3e = 235179326.
  EXPECT_TRUE(inShard("\xc3\xa9", {2, 3}));
  // Above 2^31 the CRC is still taken unsigned (a signed reading would give a negative remainder).
  EXPECT_TRUE(inShard("a", {3904355907LL % 1000003, 1000003}));
}

TEST(InShard, EveryItemBelongsWithoutSharding) {
  for (const Shard& none : {Shard{0, 0}, Shard{0, 1}}) {
    EXPECT_TRUE(inShard("a", none));
    EXPECT_TRUE(inShard("123456789", none));
  }
}

TEST(InShard, TheShardsOfOneCountPartitionTheItems) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = "docs/file-" + std::to_string(i) + ".txt";
    int owners = 0;
    for (int64_t index = 0; index < 3; ++index) owners += inShard(id, {index, 3}) ? 1 : 0;
    EXPECT_EQ(owners, 1) << id;
  }
}

}  // namespace
}  // namespace tamlo::resumable
