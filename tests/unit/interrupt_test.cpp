#include "resumable/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "resumable/progress_file.h"
#include "resumable/progress_map.h"
#include "test_support.h"

namespace tamlo::resumable {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ChildResult {
  int status = 0;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Runs `body` in a forked child whose stdout and stderr are pipes (so stdio buffers them fully, as when
// a script reads the program). The child never returns into the test runner.
ChildResult runChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  std::cout.flush();
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    body();
    ::_exit(99);  // the body was expected to end the process itself
  }
  ::close(out[1]);
  ::close(err[1]);
  ChildResult r;
  r.out = drain(out[0]);  // each side writes far less than a pipe holds
  r.err = drain(err[0]);
  EXPECT_EQ(::waitpid(pid, &r.status, 0), pid);
  return r;
}

void idle() {
  for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(50ms);
}

TEST(InterruptGuardTest, FirstInterruptRunsTheCallbackOnceThenFlushesAndExits130) {
  ChildResult r = runChild([] {
    std::atomic<int> calls{0};
    auto guard = InterruptGuard::install([&calls] {
      const int n = ++calls;
      ::raise(SIGINT);  // a second Ctrl+C while saving
      std::this_thread::sleep_for(200ms);
      std::printf("callback %d\n", n);
      std::cout << "done\n";
    });
    if (!guard.ok()) ::_exit(2);
    std::printf("before ");  // still in the stdio buffer when the interrupt comes
    ::raise(SIGINT);
    idle();
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 130);
  EXPECT_EQ(r.out, "before callback 1\ndone\n");
}

TEST(InterruptGuardTest, TerminationAndHangUpStopTheRunLikeCtrlCWithTheirOwnStatus) {
  struct Case {
    int signal;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
    ChildResult r = runChild([signal = c.signal] {
      auto guard = InterruptGuard::install([] { std::printf("saved\n"); });
      if (!guard.ok()) ::_exit(2);
      ::raise(signal);
      idle();
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << c.signal << ": " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), c.status) << c.signal;
    EXPECT_EQ(r.out, "saved\n") << c.signal;
  }
}

TEST(InterruptGuardTest, AHangUpIgnoredAtStartStaysIgnored) {
  ChildResult r = runChild([] {
    ::signal(SIGHUP, SIG_IGN);  // as under nohup
    auto guard = InterruptGuard::install([] { std::printf("saved\n"); });
    if (!guard.ok()) ::_exit(2);
    ::raise(SIGHUP);
    std::printf("still running\n");
    ::raise(SIGTERM);
    idle();
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 143);
  EXPECT_EQ(r.out, "still running\nsaved\n");
}

TEST(InterruptGuardTest, AfterANormalFinishCtrlCActsAsByDefaultAgain) {
  ChildResult r = runChild([] {
    {
      auto guard = InterruptGuard::install([] { std::printf("callback\n"); });
      if (!guard.ok()) ::_exit(2);
    }
    std::printf("finished\n");
    std::fflush(stdout);
    ::raise(SIGINT);
    idle();
  });
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGINT);
  EXPECT_EQ(r.out, "finished\n");
}

TEST(InterruptGuardTest, OneGuardAtATimeAndANewOneWorksAfterTheOldIsGone) {
  ChildResult r = runChild([] {
    {
      auto first = InterruptGuard::install([] { std::printf("first\n"); });
      if (!first.ok()) ::_exit(2);
      auto twice = InterruptGuard::install([] {});
      std::printf("%s\n", twice.ok() ? "second install accepted" : twice.error().c_str());
    }
    auto second = InterruptGuard::install([] { std::printf("second\n"); });
    if (!second.ok()) ::_exit(3);
    ::raise(SIGINT);
    idle();
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 130);
  EXPECT_EQ(r.out, "interrupt handler already installed\nsecond\n");
}

// The loop keeps recording as fast as it can while the interrupt saves: the saved map must be a
// consistent prefix of what was recorded, never a map caught in the middle of an insertion.
TEST(InterruptGuardTest, InterruptSavesAConsistentProgressMapAndSaysSo) {
  const testing_support::TempDir tmp("interrupt_test");
  const fs::path dir = tmp.path();

  ChildResult r = runChild([&dir] {
    fs::current_path(dir);
    ProgressMap progress;
    auto guard = InterruptGuard::install(saveProgressOnInterrupt(progress, kEmbedProgressFile, std::cerr));
    if (!guard.ok()) ::_exit(2);
    const auto until = std::chrono::steady_clock::now() + 5s;
    char key[32], fingerprint[32];
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      std::snprintf(key, sizeof key, "k%08d", i);
      std::snprintf(fingerprint, sizeof fingerprint, "f%08d", i);
      progress.record(key, fingerprint);
      if (i == 1000) ::raise(SIGINT);
    }
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 130);
  EXPECT_EQ(r.err,
            "\n\033[33minterrupted \xE2\x80\x94 progress saved to .tamlo-embed-progress.json (use --resume)\033[0m\n");
  EXPECT_EQ(r.out, "");

  std::optional<ProgressEntries> saved = loadProgress((dir / kEmbedProgressFile).string());
  ASSERT_TRUE(saved.has_value());
  ASSERT_GE(saved->size(), 1001u);
  int i = 0;
  for (const auto& [key, fingerprint] : *saved) {
    char want[32];
    std::snprintf(want, sizeof want, "%08d", i++);
    ASSERT_EQ(key, std::string("k") + want);
    ASSERT_EQ(fingerprint, std::string("f") + want);
  }
}

}  // namespace
}  // namespace tamlo::resumable
