// What --resume takes from a marks file, including the ones a kill or a power failure left behind.
#include "resumable/mark_journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/read_file.h"
#include "test_support.h"

namespace tamlo::resumable {
namespace {

using Marks = std::vector<std::pair<std::string, std::string>>;

// An output file of a given length; only its name and size matter to the marks.
class SizedOutput final : public RecordFile {
 public:
  SizedOutput(std::string path, int64_t size) : path_(std::move(path)), size_(size) {}
  const std::string& path() const override { return path_; }
  int64_t size() const override { return size_; }
  Status cutTo(int64_t length) override {
    size_ = length;
    return Status::success();
  }
  Status sync() override { return Status::success(); }

 private:
  std::string path_;
  int64_t size_;
};

struct Case {
  const char* name;
  std::string file;    // the marks file's bytes
  int64_t outputSize;  // -1: a run without an output file
  Marks marks;
  std::optional<int64_t> cut;
};

class ReplayMarks : public ::testing::TestWithParam<Case> {
 protected:
  testing_support::TempDir dir_{"mark_journal_test"};
  testing_support::ScopedCwd cwd_{dir_.path()};
};

TEST_P(ReplayMarks, TakesWhatWasRecorded) {
  const Case& c = GetParam();
  std::ofstream("p.marks", std::ios::binary) << c.file;
  SizedOutput output("out.jsonl", c.outputSize);
  const MarksReplay replay = replayMarks("p.marks", c.outputSize < 0 ? nullptr : &output);
  EXPECT_EQ(replay.marks, c.marks);
  EXPECT_EQ(replay.cutOutputTo, c.cut);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReplayMarks,
    ::testing::Values(
        // A last line without its line feed was being written when the process died.
        Case{"TornLastMarkIsLeftOut", "{\"marks\":1}\n[\"a\",\"1\"]\n[\"b\",\"2\"]\n[\"c\",\"3", -1,
             Marks{{"a", "1"}, {"b", "2"}}, std::nullopt},
        // A line written to the output but not marked is cut off.
        Case{"OutputPastTheLastMarkIsCut",
             "{\"marks\":1}\n{\"output\":\"out.jsonl\",\"size\":10}\n[\"a\",\"1\",30]\n[\"b\",\"2\",50]\n", 75,
             Marks{{"a", "1"}, {"b", "2"}}, 50},
        // Killed after the file started but before any mark: back to where the run began.
        Case{"NoMarkYet", "{\"marks\":1}\n{\"output\":\"out.jsonl\",\"size\":10}\n", 40, Marks{}, 10},
        // After a power failure the marks may have reached the disk while the output's tail did not.
        Case{"AMarkWhoseLineWasLostIsNotTaken",
             "{\"marks\":1}\n{\"output\":\"out.jsonl\",\"size\":0}\n[\"a\",\"1\",30]\n[\"b\",\"2\",50]\n", 40,
             Marks{{"a", "1"}}, 30},
        // Marks of another output file are taken, and this run's output is left alone.
        Case{"AnotherOutputIsNotTouched", "{\"marks\":1}\n{\"output\":\"old.jsonl\",\"size\":0}\n[\"a\",\"1\",30]\n",
             90, Marks{{"a", "1"}}, std::nullopt},
        Case{"AnAbsentOrEmptyFileHasNoMarks", "", 12, Marks{}, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(MarkJournal, AppendsMarksWithTheOutputLengthAndStartsAgainAfterASave) {
  testing_support::TempDir dir{"mark_journal_append"};
  testing_support::ScopedCwd cwd{dir.path()};
  SizedOutput output("out.jsonl", 7);
  MarkJournal journal("p.marks", &output);
  ASSERT_TRUE(journal.started());
  ASSERT_TRUE(journal.append("a\"<", "f1"));
  (void)output.cutTo(19);
  ASSERT_TRUE(journal.append("b", "f2"));
  EXPECT_EQ(readWholeFile("p.marks").value(),
            "{\"marks\":1}\n{\"output\":\"out.jsonl\",\"size\":7}\n[\"a\\\"\\u003c\",\"f1\",7]\n[\"b\",\"f2\",19]\n");
  EXPECT_EQ(replayMarks("p.marks", &output).marks, (Marks{{"a\"<", "f1"}, {"b", "f2"}}));

  ASSERT_TRUE(journal.restart());
  EXPECT_EQ(readWholeFile("p.marks").value(), "{\"marks\":1}\n{\"output\":\"out.jsonl\",\"size\":19}\n");
  journal.remove();
  EXPECT_FALSE(readWholeFile("p.marks"));
  EXPECT_FALSE(journal.append("c", "f3"));
}

TEST(MarkJournal, NamedAfterTheProgressFile) {
  EXPECT_EQ(marksPathFor(".tamlo-embed-progress.json"), ".tamlo-embed-progress.marks");
  EXPECT_EQ(marksPathFor("progress"), "progress.marks");
}

}  // namespace
}  // namespace tamlo::resumable
