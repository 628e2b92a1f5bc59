#include "source/collect_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tamlo::source {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Each test works in a fresh folder that is also the working directory, so relative --dir values behave
// as a user would type them.
class CollectFilesTest : public ::testing::Test {
 protected:
  static void file(const fs::path& p, const std::string& content = "text") {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // Sparse, so a 10 MiB file costs no disk.
  static void sized(const fs::path& p, off_t size) {
    file(p, "");
    ASSERT_EQ(::truncate(p.c_str(), size), 0);
  }

  testing_support::TempDir tmp_{"collect_files_test"};
  const fs::path dir_ = tmp_.path();
  testing_support::ScopedCwd cwd_{dir_};
};

TEST_F(CollectFilesTest, SelectsByNameExtensionSizeAndTypeInLexicalDepthFirstOrder) {
  file("t/a.txt");
  file("t/B.txt");
  file("t/Z.md");
  file("t/b.txt");
  file("t/m/z.txt");  // the folder "m" sorts before the file "m.txt"
  file("t/m.txt");
  file("t/m/deep/er/x.go");
  file("t/.env");         // hidden file
  file("t/.git/config");  // hidden folder
  file("t/sub/.hidden.txt");
  file("t/Makefile");
  file("t/notes.");
  file("t/report.pdf");  // selected here; reading refuses it later
  file("t/empty.txt", "");
  file("t/PHOTO.JPG");
  file("t/archive.tar.gz");
  file("t/lib.So");
  file("t/x.sqlite");
  file("t/clip.M\xE2\x84\xAAV");  // Kelvin sign: lower-cases to ".mkv"
  file("t/data.tarx");
  sized("t/exact.txt", kMaxFileBytes);
  sized("t/over.txt", kMaxFileBytes + 1);
  fs::create_symlink("over.txt", "t/link-to-over.txt");  // judged by the link's own size
  fs::create_symlink("nowhere", "t/dangling.txt");
  fs::create_symlink("m", "t/link-to-dir");  // not followed, listed like a file
  fs::create_symlink("x", "t/.hidden-link");
  ASSERT_EQ(::mkfifo("t/pipe.txt", 0644), 0);

  Result<Paths> got = collectFiles("t");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, (Paths{
                      "t/B.txt",
                      "t/Makefile",
                      "t/Z.md",
                      "t/a.txt",
                      "t/b.txt",
                      "t/dangling.txt",
                      "t/data.tarx",
                      "t/empty.txt",
                      "t/exact.txt",
                      "t/link-to-dir",
                      "t/link-to-over.txt",
                      "t/m/deep/er/x.go",
                      "t/m/z.txt",
                      "t/m.txt",
                      "t/notes.",
                      "t/report.pdf",
                  }));
}

TEST_F(CollectFilesTest, DirValueIsKeptForTheTopEntryAndCleanedBelowIt) {
  file("d/x.txt");
  file("d/sub/y.txt");
  file("d/.h/z.txt");
  file("d/PHOTO.PNG");
  file(".x/w.txt");
  file(".top.txt");
  struct Case {
    std::string cwd;
    std::string dir;
    Paths want;
  };
  const std::vector<Case> cases = {
      {"", ".", {"d/sub/y.txt", "d/x.txt"}},
      {"", "d", {"d/sub/y.txt", "d/x.txt"}},
      {"", "d/", {"d/sub/y.txt", "d/x.txt"}},
      {"", "./d//sub", {"d/sub/y.txt"}},
      {"", "d/sub/../sub", {"d/sub/y.txt"}},
      {"d", ".", {"sub/y.txt", "x.txt"}},
      {"d/sub", "..", {}},
      {"d/sub", "../sub", {"../sub/y.txt"}},  // ".." above the start cannot be resolved
      {"", ".x", {}},
      {"", "d/.h", {}},
      {"", "./d/x.txt", {"./d/x.txt"}},  // a single file, unchanged
      {"", "d//x.txt", {"d//x.txt"}},
      {"", ".top.txt", {}},
      {"", "d/PHOTO.PNG", {}},
  };
  for (const Case& c : cases) {
    fs::current_path(dir_ / c.cwd);
    Result<Paths> got = collectFiles(c.dir);
    ASSERT_TRUE(got.ok()) << c.dir << ": " << got.error();
    EXPECT_EQ(*got, c.want) << "--dir " << c.dir << " in ./" << c.cwd;
  }
}

TEST_F(CollectFilesTest, MissingRootIsAnError) {
  Result<Paths> got = collectFiles("nosuch");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "lstat nosuch: no such file or directory");
}

// Root ignores permission bits, so the check runs in a child that has given up root.
TEST_F(CollectFilesTest, UnlistableFolderStopsTheWalkButAnUnlistableHiddenOneIsNeverOpened) {
  file("d/a.txt");
  file("d/locked/b.txt");
  file("hid/a.txt");
  file("hid/.secret/b.txt");
  for (const char* p : {".", "d", "d/locked", "hid", "hid/.secret"}) ASSERT_EQ(::chmod(p, 0755), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod("d/locked", 0), 0);
  ASSERT_EQ(::chmod("hid/.secret", 0), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    Result<Paths> locked = collectFiles("d");
    Result<Paths> hidden = collectFiles("hid");
    std::string report = (locked.ok() ? "ok" : locked.error()) + "|" +
                         (hidden.ok() && hidden->size() == 1 ? (*hidden)[0] : "unexpected");
    [[maybe_unused]] ssize_t n = ::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  for (const char* p : {"d/locked", "hid/.secret"}) ASSERT_EQ(::chmod(p, 0755), 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(report, "open d/locked: permission denied|hid/a.txt");
}

TEST_F(CollectFilesTest, EstimateIsThreeEighthsOfTheReadableBytesTruncated) {
  file("a.txt", std::string(8, 'a'));
  file("b.txt", std::string(3, 'b'));
  fs::create_symlink("a.txt", "alias.txt");  // counts its target's 8 bytes, which is what is read
  EXPECT_EQ(estimateFolderTokens({"a.txt", "b.txt", "alias.txt", "gone.txt"}), (8 + 3 + 8) * 3 / 8);
  EXPECT_EQ(estimateFolderTokens({}), 0);
}

void setMtime(const char* path, time_t sec, long nsec) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path, times, 0), 0);
}

TEST_F(CollectFilesTest, FileHashDigestsPathSizeAndNanosecondModificationTime) {
  file("corpus/a.txt", "twelve bytes");
  setMtime("corpus/a.txt", 1767225600, 0);  // 2026-01-01T00:00:00Z
  // sha256("corpus/a.txt:12:1767225600000000000"), first 16 hex digits
  EXPECT_EQ(fileHash("corpus/a.txt"), "727e58f68fdddd18");

  setMtime("corpus/a.txt", 1767225600, 5);
  EXPECT_EQ(fileHash("corpus/a.txt"), "c31febd55a715285");  // ...:1767225600000000005

  // A link is fingerprinted by its own path and its target's status.
  fs::create_symlink("corpus/a.txt", "alias.txt");
  setMtime("corpus/a.txt", 1767225600, 0);
  EXPECT_EQ(fileHash("alias.txt"), "918a2798e71774c2");  // alias.txt:12:1767225600000000000

  EXPECT_EQ(fileHash("missing.txt"), "");
  fs::create_symlink("nowhere", "dangling.txt");
  EXPECT_EQ(fileHash("dangling.txt"), "");
}

}  // namespace
}  // namespace tamlo::source
