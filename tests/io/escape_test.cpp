// ESC and signals through a pseudo-terminal: the run is cancelled before the next file and
// the terminal is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <thread>

#include "support/e2e.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

struct PtyRun {
  pid_t pid = -1;
  int master = -1;
  std::string out;
};

// Keys given are typed before the program starts, on a terminal already in key-at-a-time
// mode, so that they wait for the program's first poll.
PtyRun start_on_pty(const std::string& directory, std::vector<std::string> arguments,
                    const char* keys = nullptr) {
  PtyRun r;
  int slave = -1;
  if (openpty(&r.master, &slave, nullptr, nullptr, nullptr) != 0) return r;
  if (keys) {
    termios t;
    tcgetattr(slave, &t);
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    tcsetattr(slave, TCSANOW, &t);
    if (write(r.master, keys, strlen(keys)) < 0) return r;
  }
  r.pid = fork();
  if (r.pid == 0) {
    close(r.master);
    if (login_tty(slave) != 0 || chdir(directory.c_str()) != 0) _exit(127);
    std::string binary = KESTRAX_BINARY;
    std::vector<char*> argv{binary.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(slave);
  return r;
}

bool canonical(int master) {
  termios t;
  tcgetattr(master, &t);
  return (t.c_lflag & ICANON) != 0;
}

// Waits until the program has switched the terminal to key-at-a-time input.
bool wait_for_raw_mode(int master) {
  for (int i = 0; i < 500; ++i) {
    if (!canonical(master)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int finish(PtyRun& r) {
  char buf[4096];
  while (true) {
    pollfd p = {r.master, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = read(r.master, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(r.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The text as the terminal passes it on, with a CR put before every LF.
std::string as_on_terminal(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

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
