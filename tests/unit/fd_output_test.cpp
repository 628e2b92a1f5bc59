#include "core/fd_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>

#include "core/unique_fd.h"
#include "test_support.h"

namespace tamlo {
namespace {

TEST(FdOutputTest, EverythingWrittenReachesTheFileSmallPiecesAndLargeOnes) {
  testing_support::TempDir tmp{"fd_output_test"};
  const std::filesystem::path path = tmp.path() / "out";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid());
  std::string expected;
  {
    FdOutputBuffer buffer(fd.get());
    std::ostream out(&buffer);
    const std::string large(200 * 1024, 'x');  // larger than the buffer: goes out without a copy
    for (const std::string& piece : {std::string("{\"a\":1}\n"), large, std::string("tail\n")}) {
      out << piece;
      expected += piece;
    }
    EXPECT_TRUE(flushChecked(out).ok());
    EXPECT_EQ(buffer.error(), 0);
  }
  EXPECT_EQ(testing_support::readFile(path), expected);
}

TEST(FdOutputTest, AFailedWriteIsReportedWithItsReason) {
  struct Case {
    const char* device;
    int flags;
    const char* message;
  };
  for (const Case& c : {Case{"/dev/full", O_WRONLY, "write stdout: no space left on device"},
                        Case{"/dev/null", O_RDONLY, "write stdout: bad file descriptor"}}) {
    UniqueFd fd(::open(c.device, c.flags | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << c.device;
    FdOutputBuffer buffer(fd.get());
    std::ostream out(&buffer);
    out << "a line\n";
    Status flushed = flushChecked(out);
    ASSERT_FALSE(flushed.ok()) << c.device;
    EXPECT_EQ(flushed.error(), c.message);
    out << "more\n";  // refused from now on: the failure stays reported
    EXPECT_FALSE(flushChecked(out).ok());
  }
}

TEST(FdOutputTest, AStreamOfAnotherKindThatFailedHasAGenericReason) {
  std::ostringstream out;
  EXPECT_TRUE(flushChecked(out).ok());
  out.setstate(std::ios::badbit);
  EXPECT_EQ(flushChecked(out).error(), "write stdout: output stream failed");
}

}  // namespace
}  // namespace tamlo
