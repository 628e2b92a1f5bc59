#include "cmd_embed/jsonl_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace tamlo::embed {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;

class JsonlOutputTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp_{"jsonl_output_test"};
  const fs::path dir_ = tmp_.path();
  const std::string path_ = (dir_ / "out.jsonl").string();
};

TEST_F(JsonlOutputTest, CreatesWithMode0644AndAppendsWithoutTruncating) {
  const mode_t old = ::umask(0);
  {
    auto out = JsonlOutput::open(path_);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(out->appendLine("{\"n\":1}\n").ok());
  }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto again = JsonlOutput::open(path_);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->appendLine("{\"n\":2}\n").ok());
  EXPECT_EQ(readFile(path_), "{\"n\":1}\n{\"n\":2}\n");
}

TEST_F(JsonlOutputTest, OpenErrorNamesThePath) {
  auto out = JsonlOutput::open((dir_ / "missing" / "out.jsonl").string());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "open " + (dir_ / "missing" / "out.jsonl").string() + ": no such file or directory");
}

TEST_F(JsonlOutputTest, FullDeviceIsAnError) {
  auto out = JsonlOutput::open("/dev/full");
  ASSERT_TRUE(out.ok()) << out.error();
  const Status s = out->appendLine("{}\n");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "write /dev/full: no space left on device");
}

// A line cut short by a size limit must not stay behind: the next line appended would run into it.
TEST_F(JsonlOutputTest, ALineThatDoesNotFitWhollyIsTakenBackOut) {
  auto out = JsonlOutput::open(path_);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out->appendLine("{\"n\":1}\n").ok());

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 12;  // room for 4 more bytes
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status s = out->appendLine("{\"n\":22222}\n");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "write " + path_ + ": file too large");
  EXPECT_EQ(readFile(path_), "{\"n\":1}\n");
  ASSERT_TRUE(out->appendLine("{\"n\":3}\n").ok());
  EXPECT_EQ(readFile(path_), "{\"n\":1}\n{\"n\":3}\n");
}

}  // namespace
}  // namespace tamlo::embed
