// The log and the screen on a terminal: the last line ends, a signal leaves nothing
// behind, ESC ends a run of several containers; and what a signal leaves in a log that
// is redirected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/e2e.h"
#include "support/messages.h"
#include "support/plain_containers.h"
#include "support/pty.h"

namespace kestrax::test {
namespace {

TEST(OnATerminal, TheLogsLastLineEnds) {
  ScratchDir dir;
  write_file(dir / "C.GRP", build_plain_container("GRP", {{"A", "a"}}));
  std::filesystem::create_directory(dir / "out");
  PtyRun r = start_on_pty(dir / "out", {"../C.GRP"});
  EXPECT_EQ(finish(r), 0);
  EXPECT_EQ(r.out, as_on_terminal(kHit + "\r\nA" + summary(1) + "\r\n"));
  close(r.master);
}

// ESC in the first container ends the run: the second is not read.
TEST(OnATerminal, EscEndsARunOfSeveralContainers) {
  ScratchDir dir;
  write_file(dir / "A.GRP", build_plain_container("GRP", {{"ONE", "1"}}));
  write_file(dir / "B.GRP", build_plain_container("GRP", {{"TWO", "2"}}));
  std::filesystem::create_directory(dir / "out");
  PtyRun r = start_on_pty(dir / "out", {"../A.GRP", "../B.GRP"}, "\x1b");
  EXPECT_EQ(finish(r), 2);
  EXPECT_EQ(r.out, as_on_terminal("../A.GRP:\r\n" + kHit + kCancelled + "\r\n"));
  EXPECT_TRUE(list_files(dir / "out").empty());
  close(r.master);
}

// Compressed zeros: each file takes a while to write, so a signal meets the run inside one.
std::string slow_lod(int files) {
  std::string packed = zlib_compress(std::string(64 << 20, '\0'));
  Bytes b;
  b.str(std::string_view("LOD\0", 4)).le32(200).le32(static_cast<uint32_t>(files)).zeros(80);
  uint32_t data = 92 + 32 * static_cast<uint32_t>(files);
  for (int i = 0; i < files; ++i) {
    b.field("F" + std::to_string(i), 16).le32(data).le32(64 << 20).le32(0).le32(packed.size());
  }
  return b.str(packed).data();
}

TEST(Signals, ATerminatedRunWritesItsLogAndRemovesTheIncompleteFile) {
  ScratchDir dir;
  write_file(dir / "C.LOD", slow_lod(200));
  std::filesystem::create_directory(dir / "out");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir((dir / "out").c_str()) != 0) _exit(127);
    int log = open("../log.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(log, 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    setsid();
    execl(KESTRAX_BINARY, KESTRAX_BINARY, "../C.LOD", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once the second file is there, the first one is complete and the second is not.
  for (int i = 0; i < 1000 && !exists(dir / "out/F1"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(exists(dir / "out/F1"));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(128 + WTERMSIG(status), 143);
  std::vector<std::string> made = list_files(dir / "out");
  ASSERT_FALSE(made.empty());
  std::string log = read_file(dir / "log.txt");
  std::string expected = kHit;
  for (size_t i = 0; i <= made.size(); ++i) expected += "\r\nF" + std::to_string(i);
  // Every finished file is whole; the one being written when the signal came is gone.
  EXPECT_EQ(log, expected);
  for (const std::string& name : made) {
    EXPECT_EQ(std::filesystem::file_size(dir / ("out/" + name)), 64u << 20) << name;
  }
}

// A slow first file, then small stored files that the workers make ahead of the writer:
// a signal while the first is written leaves nothing, neither the first nor a file or
// directory made ahead.
TEST(Signals, FilesMadeAheadGoWithTheRun) {
  // Files made ahead hold a descriptor each, so how many may be made depends on the limit:
  // the run gets a fixed one, which leaves room for all the small files below.
  const rlim_t descriptors = 1024;
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < descriptors) GTEST_SKIP() << "the descriptor limit is below 1024";
  ScratchDir dir;
  std::string packed = zlib_compress(std::string(96 << 20, '\0'));
  const int small = 200;
  Bytes b;
  b.str(std::string_view("LOD\0", 4)).le32(200).le32(small + 1).zeros(80);
  uint32_t data = 92 + 32 * static_cast<uint32_t>(small + 1);
  b.field("SLOW", 16).le32(data).le32(96 << 20).le32(0).le32(packed.size());
  for (int i = 0; i < small; ++i) {
    b.field("D" + std::to_string(i / 50) + "/S" + std::to_string(i), 16).le32(data).le32(100);
    b.le32(0).le32(0);
  }
  write_file(dir / "C.LOD", b.str(packed).data());
  // The first file takes the writer some 70 ms here: a test held up longer than that on a
  // loaded machine signals a run that has ended, and tries again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir((dir / "out").c_str()) != 0) _exit(127);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      setsid();
      struct rlimit fixed = {descriptors, descriptors};
      if (setrlimit(RLIMIT_NOFILE, &fixed) != 0) _exit(127);
      execl(KESTRAX_BINARY, KESTRAX_BINARY, "--jobs=4", "../C.LOD", static_cast<char*>(nullptr));
      _exit(127);
    }
    // A file made ahead is there while the writer is still at the first.
    for (int i = 0; i < 2000 && !exists(dir / "out/D3/S199"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool made_ahead = exists(dir / "out/D3/S199") && exists(dir / "out/SLOW");
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status) && made_ahead) continue;
    EXPECT_TRUE(made_ahead);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    return;
  }
  ADD_FAILURE() << "each of the five runs ended before its signal";
}

// A signal while the log goes to the terminal: the name being written ends its line.
TEST(OnATerminal, ASignalEndsTheLastLine) {
  ScratchDir dir;
  // The log of so many names fills the terminal's buffer while nobody reads it, so the
  // run is still busy when the signal comes.
  std::vector<StoredFile> files;
  for (int i = 0; i < 20000; ++i) files.push_back({"FILE" + std::to_string(i), ""});
  write_file(dir / "C.GRP", build_plain_container("GRP", files));
  PtyRun r = start_on_pty(dir.path(), {"-GRP", "C.GRP"});
  ASSERT_TRUE(read_until(r, "FILE1"));
  kill(r.pid, SIGINT);
  EXPECT_EQ(finish(r), 128 + SIGINT);
  EXPECT_TRUE(r.out.ends_with("\n")) << r.out.substr(r.out.size() - 40);
  close(r.master);
}

// A signal while the progress line is shown on the terminal (the log going to a file):
// the line is erased.
TEST(OnATerminal, ASignalErasesTheProgressLine) {
  ScratchDir dir;
  write_file(dir / "C.LOD", slow_lod(200));
  std::filesystem::create_directory(dir / "out");
  PtyRun r = start_on_pty(dir / "out", {"../C.LOD"}, nullptr, dir / "log.txt");
  ASSERT_TRUE(read_until(r, " MiB/s")) << r.out;
  kill(r.pid, SIGINT);
  EXPECT_EQ(finish(r), 128 + SIGINT);
  EXPECT_EQ(last_screen_line(r.out).find_first_not_of(' '), std::string::npos) << r.out;
  // The log in the file stays as it was written, with no line end added.
  std::string log = read_file(dir / "log.txt");
  EXPECT_TRUE(log.starts_with(kHit + "\r\nF0")) << log;
  EXPECT_FALSE(log.ends_with("\n"));
  close(r.master);
}

}  // namespace
}  // namespace kestrax::test
