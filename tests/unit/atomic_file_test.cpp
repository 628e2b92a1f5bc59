/*
 * Checks the atomic file helpers against a real temporary folder. writeFileAtomic is checked on
 * new files, existing files, link chains, dangling links and failures. ensureDir, StagedFile,
 * writeNewFile and replaceWithLink are checked the same way. The fixture pins the umask to 022 for
 * each test and restores the old one afterwards, and tests that set another umask show that the
 * requested mode is applied exactly. Errors are compared as whole strings shaped as operation,
 * path, colon and reason, and most tests end by counting folder entries so no temporary file can
 * go unnoticed.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace tamlo {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;

class AtomicFileTest : public ::testing::Test {
 protected:
  // umask is process-wide, so the destructor must restore the saved value or later tests in the
  // same binary would inherit whatever umask a test left behind.
  AtomicFileTest() { oldUmask_ = ::umask(022); }
  ~AtomicFileTest() override { ::umask(oldUmask_); }

  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so 0600 compares directly; st is zeroed, so a failed stat records a failure
  // and yields 0.
  static mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // Only the target may be in the folder afterwards: no temporary file is left behind.
  void expectOnlyEntries(size_t n) const {
    size_t count = 0;
    // directory_iterator skips "." and ".." and does not recurse, so only the folder's own
    // top-level entries are counted.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++count;
    EXPECT_EQ(count, n);
  }

  // dir_ is initialised from tmp_, so tmp_ must stay declared before it; members are built in
  // declaration order.
  testing_support::TempDir tmp_{"atomic_file_test"};
  const fs::path dir_ = tmp_.path();
  mode_t oldUmask_;
};

TEST_F(AtomicFileTest, NewFileGetsExactlyTheRequestedModeWhateverTheUmask) {
  ::umask(0);
  fs::path p = dir_ / "a.txt";
  ASSERT_TRUE(writeFileAtomic(p, "hello\n", 0600).ok());
  EXPECT_EQ(readFile(p), "hello\n");
  EXPECT_EQ(modeOf(p), 0600u);

  ::umask(077);
  fs::path q = dir_ / "b.txt";
  ASSERT_TRUE(writeFileAtomic(q, "", 0644).ok());
  EXPECT_EQ(modeOf(q), 0644u);
  expectOnlyEntries(2);
}

TEST_F(AtomicFileTest, ExistingFileKeepsItsModeAndGetsTheNewContent) {
  fs::path p = dir_ / "c.toml";
  std::ofstream(p) << "a much longer old content that must not survive\n";
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  // The requested 0600 is ignored because the file exists; its 0640 must survive the replacement.
  ASSERT_TRUE(writeFileAtomic(p, "new\n", 0600).ok());
  EXPECT_EQ(readFile(p), "new\n");
  EXPECT_EQ(modeOf(p), 0640u);
  expectOnlyEntries(1);
}

TEST_F(AtomicFileTest, SymbolicLinkChainIsKeptAndItsFinalFileReplaced) {
  fs::create_directory(dir_ / "real");
  fs::path real = dir_ / "real" / "config.toml";
  std::ofstream(real) << "old\n";
  ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
  fs::create_symlink("real/config.toml", dir_ / "hop");  // relative to the link's own folder
  fs::path link = dir_ / "link";
  // link points to hop, which points to real/config.toml, so two hops must be followed to reach
  // the file that is replaced.
  fs::create_symlink(dir_ / "hop", link);

  ASSERT_TRUE(writeFileAtomic(link, "new\n", 0600).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(dir_ / "hop"));
  EXPECT_EQ(readFile(real), "new\n");
  EXPECT_EQ(modeOf(real), 0604u);
  // The final file's folder holds only that file afterwards, so nothing staged beside it was left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, DanglingLinkCreatesTheFileItNames) {
  fs::path link = dir_ / "link";
  // The relative target names a file that does not exist yet, so there is no existing mode to keep
  // and the requested 0600 applies.
  fs::create_symlink("target.txt", link);
  ASSERT_TRUE(writeFileAtomic(link, "x", 0600).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(dir_ / "target.txt"), "x");
  EXPECT_EQ(modeOf(dir_ / "target.txt"), 0600u);
}

TEST_F(AtomicFileTest, ErrorsNameTheOperationAndPathAndLeaveTheOldFile) {
  fs::path missing = dir_ / "no" / "such" / "f";
  Status s = writeFileAtomic(missing, "x", 0600);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "open " + missing.string() + ": no such file or directory");

  fs::path loop = dir_ / "loop";
  // A link naming itself can never resolve, so opening it fails with the loop error rather than
  // creating anything.
  fs::create_symlink("loop", loop);
  s = writeFileAtomic(loop, "x", 0600);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "open " + loop.string() + ": too many levels of symbolic links");

  // Permission bits do not stop root, so the read-only folder case only runs for other users.
  if (::geteuid() != 0) {  // root writes anywhere
    fs::path ro = dir_ / "ro";
    fs::create_directory(ro);
    std::ofstream(ro / "f") << "keep";
    // 0500 lets the folder be read and searched but not written, so no new entry can be made in
    // it.
    ASSERT_EQ(::chmod(ro.c_str(), 0500), 0);
    s = writeFileAtomic(ro / "f", "lost", 0600);
    ::chmod(ro.c_str(), 0700);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "open " + (ro / "f").string() + ": permission denied");
    EXPECT_EQ(readFile(ro / "f"), "keep");
  }
}

TEST_F(AtomicFileTest, EnsureDirCreatesMissingParentsWithTheExactMode) {
  ::umask(077);
  fs::path deep = dir_ / "a" / "b" / "c";
  // The trailing slash is accepted, and all three missing levels are created.
  ASSERT_TRUE(ensureDir(deep.string() + "/", 0750).ok());
  EXPECT_EQ(modeOf(dir_ / "a"), 0750u);
  EXPECT_EQ(modeOf(deep), 0750u);

  // Existing folders are not touched.
  ASSERT_EQ(::chmod((dir_ / "a").c_str(), 0755), 0);
  ASSERT_TRUE(ensureDir((dir_ / "a" / "d").string(), 0700).ok());
  EXPECT_EQ(modeOf(dir_ / "a"), 0755u);
  EXPECT_EQ(modeOf(dir_ / "a" / "d"), 0700u);
  EXPECT_TRUE(ensureDir(dir_.string(), 0700).ok());

  std::ofstream(dir_ / "file") << "x";
  // The error names the first component that is a regular file, not the requested leaf.
  Status s = ensureDir((dir_ / "file" / "sub").string(), 0700);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "mkdir " + (dir_ / "file").string() + ": not a directory");
}

TEST_F(AtomicFileTest, ReplaceLinkPutsARegularFileWhereTheLinkWasAndLeavesItsTargetAlone) {
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "precious";
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const fs::path link = dir_ / "progress.json";
  fs::create_symlink(victim, link);
  ASSERT_TRUE(writeFileAtomic(link, "{}", 0644, LinkPolicy::ReplaceLink).ok());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(readFile(link), "{}");
  // With ReplaceLink the requested 0644 applies, because the link is swapped out instead of being
  // followed.
  EXPECT_EQ(modeOf(link), 0644u);  // not the mode of the file the link named
  EXPECT_EQ(readFile(victim), "precious");
  expectOnlyEntries(2);
}

TEST_F(AtomicFileTest, StagedFilesChangeNothingUntilCommittedAndLeaveNothingWhenDropped) {
  const fs::path a = dir_ / "a";
  const fs::path b = dir_ / "b";
  std::ofstream(a) << "old a";
  {
    Result<StagedFile> first = StagedFile::stage(a, "new a", 0644, LinkPolicy::FollowLink);
    Result<StagedFile> second = StagedFile::stage(b, "new b", 0644, LinkPolicy::FollowLink);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(readFile(a), "old a");
    EXPECT_FALSE(fs::exists(b));
    // Staging creates a temporary file for each target in the same folder while leaving a and b
    // untouched.
    expectOnlyEntries(3);  // a and the two temporary files
  }
  // Leaving the block destroys both uncommitted StagedFile objects, which removes their temporary
  // files and keeps a's old content.
  expectOnlyEntries(1);
  EXPECT_EQ(readFile(a), "old a");

  Result<StagedFile> again = StagedFile::stage(a, "new a", 0644, LinkPolicy::FollowLink);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->commit().ok());
  EXPECT_EQ(readFile(a), "new a");
  expectOnlyEntries(1);
}

TEST_F(AtomicFileTest, NewFileIsCreatedWithItsModeAndNeverOverAnExistingOne) {
  ::umask(077);
  const fs::path p = dir_ / "client.key";
  // writeNewFile applies 0644 exactly even under umask 077, like writeFileAtomic.
  ASSERT_TRUE(writeNewFile(p, "secret", 0644).ok());
  EXPECT_EQ(readFile(p), "secret");
  EXPECT_EQ(modeOf(p), 0644u);
  Status again = writeNewFile(p, "other", 0600);
  ASSERT_FALSE(again.ok());
  // An existing file makes the create fail with "file exists", and its content is not overwritten.
  EXPECT_EQ(again.error(), "open " + p.string() + ": file exists");
  EXPECT_EQ(readFile(p), "secret");
}

TEST_F(AtomicFileTest, ReplaceWithLinkSwapsWhatIsThereForALinkAndLeavesNoTemporaryName) {
  fs::create_directory(dir_ / "one");
  fs::create_directory(dir_ / "two");
  std::ofstream(dir_ / "one" / "f") << "1";
  std::ofstream(dir_ / "two" / "f") << "2";
  const fs::path current = dir_ / "current";
  ASSERT_TRUE(replaceWithLink(current, "one").ok());
  EXPECT_EQ(readFile(current / "f"), "1");
  ASSERT_TRUE(replaceWithLink(current, "two").ok());
  // The link stores the target text exactly as given, here a relative name.
  EXPECT_EQ(fs::read_symlink(current), "two");
  EXPECT_EQ(readFile(current / "f"), "2");

  const fs::path file = dir_ / "plain";
  std::ofstream(file) << "was a file";
  // A regular file is also replaced by a link, and reads through it now reach two/f.
  ASSERT_TRUE(replaceWithLink(file, "current/f").ok());
  EXPECT_EQ(readFile(file), "2");
  expectOnlyEntries(4);  // one, two, current, plain

  // A folder at the path makes the rename fail, and the entry count shows no temporary link is
  // left behind.
  Status s = replaceWithLink(dir_ / "one", "two");  // a folder is never replaced
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "rename " + (dir_ / "one").string() + ": is a directory");
  expectOnlyEntries(4);
}

}  // namespace
}  // namespace tamlo
