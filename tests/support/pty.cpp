/*
 * Runs the real binary as a child on a pseudo-terminal and collects what it prints. start_on_pty
 * returns a PtyRun whose master end the later calls read; read_until and finish both append to its
 * `out`, so output taken in by one stays visible to the next. finish reaps the child and therefore
 * comes last.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace kestrax::test {

PtyRun start_on_pty(const std::string& directory, std::vector<std::string> arguments,
                    const char* keys, const std::string& log_file) {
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
    // Has to follow login_tty, which points descriptors 0 to 2 at the terminal and would undo the
    // redirection. A relative log path lands in `directory`, since chdir came first.
    if (!log_file.empty()) {
      int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log < 0 || dup2(log, 1) < 0) _exit(127);
    }
    std::string binary = KESTRAX_BINARY;
    std::vector<char*> argv{binary.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held this end open, the master would not report the end after the child is
  // gone, and finish would sit out its timeout.
  close(slave);
  return r;
}

bool canonical(int master) {
  termios t;
  tcgetattr(master, &t);
  return (t.c_lflag & ICANON) != 0;
}

bool wait_for_raw_mode(int master) {
  for (int i = 0; i < 500; ++i) {
    if (!canonical(master)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {

// One read of what the terminal got, waiting up to the timeout; false at its end.
bool read_some(PtyRun& r, int timeout_ms) {
  char buf[4096];
  pollfd p = {r.master, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  ssize_t n = read(r.master, buf, sizeof buf);
  if (n <= 0) return false;
  r.out.append(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

int finish(PtyRun& r) {
  // Until the program is gone: a signal's clean-up may keep it quiet for seconds on a
  // loaded machine.
  while (read_some(r, 60000)) {
  }
  int status = 0;
  waitpid(r.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool read_until(PtyRun& r, const std::string& text) {
  // Searches everything received so far, so text that came earlier succeeds at once; 10 seconds of
  // silence also give false.
  while (r.out.find(text) == std::string::npos) {
    if (!read_some(r, 10000)) return false;
  }
  return true;
}

std::string as_on_terminal(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string last_screen_line(const std::string& output) {
  std::string line;
  size_t column = 0;
  for (char c : output) {
    if (c == '\n') {
      line.clear();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      // CR resets only the column, so uncovered characters stay: "abc\rX" leaves "Xbc".
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  return line;
}

}  // namespace kestrax::test
