// ESC and signals through a pseudo-terminal: the run is cancelled before the next file and
// the terminal is left as it was.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include "support/e2e.h"
#include "support/messages.h"
#include "support/plain_containers.h"
#include "support/pty.h"

namespace kestrax::test {
namespace {

TEST(Terminal, EscCancelsBeforeTheNextFileAndOtherKeysDoNot) {
  ScratchDir dir;
  write_file(dir / "C.GRP", build_plain_container("GRP", {{"A", "a"}, {"B", "b"}}));
  struct Case {
    const char* keys;
    int code;
  } cases[] = {{"\x1b", 2}, {"xy", 0}, {"x\x1by", 2}};
  for (const Case& c : cases) {
    ScratchDir work;
    PtyRun r = start_on_pty(work.path(), {"-GRP", dir / "C.GRP"}, c.keys);
    int code = finish(r);
    EXPECT_EQ(code, c.code) << r.out;
    if (c.code == 2) {
      EXPECT_NE(r.out.find(as_on_terminal(kHit + kCancelled)), std::string::npos) << r.out;
      EXPECT_TRUE(list_files(work.path()).empty());
    } else {
      EXPECT_EQ(list_files(work.path()), (std::vector<std::string>{"A", "B"}));
    }
    close(r.master);
  }
}

TEST(Terminal, SignalRestoresTheTerminal) {
  ScratchDir dir;
  // The log of so many names fills the terminal's buffer while nobody reads it, so the
  // run is still busy when the signal comes.
  std::vector<StoredFile> files;
  for (int i = 0; i < 20000; ++i) files.push_back({"FILE" + std::to_string(i), ""});
  write_file(dir / "C.GRP", build_plain_container("GRP", files));
  PtyRun r = start_on_pty(dir.path(), {"-GRP", "C.GRP"});
  ASSERT_TRUE(wait_for_raw_mode(r.master));
  kill(r.pid, SIGTERM);
  EXPECT_EQ(finish(r), 128 + SIGTERM);
  EXPECT_TRUE(canonical(r.master)) << "terminal restored after the signal";
  close(r.master);
}

TEST(Terminal, NormalEndRestoresTheTerminal) {
  ScratchDir dir;
  write_file(dir / "C.GRP", build_plain_container("GRP", {{"A", "a"}}));
  PtyRun r = start_on_pty(dir.path(), {"C.GRP"});
  EXPECT_EQ(finish(r), 0);
  EXPECT_TRUE(canonical(r.master));
  close(r.master);
}

// Started in the background of its terminal (a process group of its own, not the
// foreground one), a run neither touches the terminal nor reads keys: it is not stopped.
TEST(Terminal, ABackgroundRunIsNotStopped) {
  ScratchDir dir;
  write_file(dir / "C.GRP", build_plain_container("GRP", {{"A", "a"}}));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    if (login_tty(slave) != 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      std::string binary = KESTRAX_BINARY;
      std::string container = "C.GRP";
      char* argv[] = {binary.data(), container.data(), nullptr};
      execv(binary.c_str(), argv);
      _exit(127);
    }
    setpgid(job, job);
    int status = 0;
    waitpid(job, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      kill(job, SIGKILL);
      _exit(100);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 101);
  }
  close(slave);
  PtyRun r{pid, master, {}};
  EXPECT_EQ(finish(r), 0) << r.out;
  EXPECT_EQ(read_file(dir / "A"), "a");
  close(master);
}

}  // namespace
}  // namespace kestrax::test
