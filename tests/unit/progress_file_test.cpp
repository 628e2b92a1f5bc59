#include "resumable/progress_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tamlo::resumable {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;

class ProgressFileTest : public ::testing::Test {
 protected:
  void put(const std::string& content) const { std::ofstream(path_, std::ios::binary) << content; }

  testing_support::TempDir tmp_{"progress_file_test"};
  const fs::path dir_ = tmp_.path();
  const std::string path_ = (dir_ / kEmbedProgressFile).string();
};

TEST_F(ProgressFileTest, SavesTheExactIndentedLayout) {
  struct Case {
    const char* name;
    ProgressEntries map;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "{\n  \"completed\": {}\n}"},
      {"one",
       {{"corpus/a.txt", "727e58f68fdddd18"}},
       "{\n  \"completed\": {\n    \"corpus/a.txt\": \"727e58f68fdddd18\"\n  }\n}"},
      {"sorted by bytes, escaped",
       {{"\xff.txt", "5"},
        {"\xc3\xa9.txt", "4"},
        {"tab\t.txt", "3"},
        {"b/<x>&.txt", "2"},
        {"a \"q\"\\.txt", "1"},
        {"Z.txt", "0"}},
       "{\n"
       "  \"completed\": {\n"
       "    \"Z.txt\": \"0\",\n"
       "    \"a \\\"q\\\"\\\\.txt\": \"1\",\n"
       "    \"b/\\u003cx\\u003e\\u0026.txt\": \"2\",\n"
       "    \"tab\\t.txt\": \"3\",\n"
       "    \"\xc3\xa9.txt\": \"4\",\n"
       "    \"\\ufffd.txt\": \"5\"\n"
       "  }\n"
       "}"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(saveProgress(path_, c.map).ok()) << c.name;
    EXPECT_EQ(readFile(path_), c.want) << c.name;
    EXPECT_EQ(encodeProgress(c.map), c.want) << c.name;
  }
}

TEST_F(ProgressFileTest, SaveReplacesTheFileWithMode0644AndLeavesNothingElse) {
  put(std::string(4096, 'x'));
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  ASSERT_TRUE(saveProgress(path_, {{"a", "b"}}).ok());
  EXPECT_EQ(readFile(path_), "{\n  \"completed\": {\n    \"a\": \"b\"\n  }\n}");
  fs::remove(path_);

  const mode_t old = ::umask(077);
  ASSERT_TRUE(saveProgress(path_, {}).ok());
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  Status failed = saveProgress((dir_ / "no/such/dir/p.json").string(), {});
  EXPECT_FALSE(failed.ok());
}

TEST_F(ProgressFileTest, LoadReadsCompletedInAnyCaseAndGivesNothingForAnythingElse) {
  struct Case {
    std::string content;
    std::optional<ProgressEntries> want;
  };
  const std::vector<Case> cases = {
      {R"({"completed":{"a":"1","b":"2"}})", ProgressEntries{{"a", "1"}, {"b", "2"}}},
      {R"({"COMPLETED":{"a":"1"},"other":[1,{"x":2}],"n":3})", ProgressEntries{{"a", "1"}}},
      {"{\n  \"completed\": {}\n}", ProgressEntries{}},
      {R"({"completed":{"a":null}})", ProgressEntries{{"a", ""}}},
      // A decoder fills the one map from every member that names it.
      {R"({"Completed":{"a":"1"},"completed":{"b":"2","a":"3"}})", ProgressEntries{{"a", "3"}, {"b", "2"}}},
      {R"({"completed":null})", std::nullopt},
      {R"({"other":{"a":"1"}})", std::nullopt},
      {"null", std::nullopt},
      {R"({"completed":{"a":1}})", std::nullopt},
      {R"({"completed":{"a":"1"},"completed":[]})", std::nullopt},
      {R"(["completed"])", std::nullopt},
      {R"({"completed":{"a":"1"})", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    put(c.content);
    EXPECT_EQ(loadProgress(path_), c.want) << c.content;
  }
  fs::remove(path_);
  EXPECT_EQ(loadProgress(path_), std::nullopt);
  EXPECT_EQ(loadProgress(dir_.string()), std::nullopt);  // a folder cannot be read as a file
}

TEST_F(ProgressFileTest, WhatIsSavedLoadsBack) {
  const ProgressEntries map = {{"docs/<a>&b.md", "0011223344556677"}, {"x \"y\".txt", "8899aabbccddeeff"}};
  ASSERT_TRUE(saveProgress(path_, map).ok());
  EXPECT_EQ(loadProgress(path_), map);
}

}  // namespace
}  // namespace tamlo::resumable
