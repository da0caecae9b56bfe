// Standard output that does not take the log or a listing: the run fails and says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/e2e.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

// Runs kestrax in the directory with standard output on the descriptor (closed in the
// parent by the caller) and returns the exit code and standard error.
Result run_with_stdout(const std::string& directory, const std::vector<std::string>& arguments,
                       int out) {
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(directory.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    std::string binary = KESTRAX_BINARY;
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv{binary.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(err_pipe[1]);
  Result result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0) {
    result.console.append(buffer, static_cast<size_t>(n));
  }
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

Result run_on_full(const std::string& directory, const std::vector<std::string>& arguments) {
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) return {};
  Result r = run_with_stdout(directory, arguments, full);
  close(full);
  return r;
}

const std::string kFull = "kestrax: standard output: No space left on device\n";

TEST(StandardOutput, AFailedWriteIsAnError) {
  ScratchDir dir;
  write_file(dir / "C.PAK", build_plain_container("IDPAK", {{"A", "a"}, {"B", "b"}}));
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::vector<std::string> runs[] = {{"--list=json", "C.PAK"},
                                           {"--list=tsv", "C.PAK"},
                                           {"/LIST"},
                                           {"/view", "C.PAK"},
                                           {"/check", "C.PAK"},
                                           {"--help"},
                                           {"--version"}};
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments[0]);
    Result r = run_on_full(dir.path(), arguments);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.console, kFull);
  }
  // The log of an extraction: the files are complete when the run ends.
  std::string out = dir / "out";
  write_file(out + "/.keep", "");
  Result r = run_on_full(out, {"../C.PAK"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.console, kFull);
  EXPECT_EQ(read_file(out + "/A") + read_file(out + "/B"), "ab");
}

// A log too long to wait in memory fails while the run goes on: the run ends before the
// next file, and every file it made is whole.
TEST(StandardOutput, AFailedWriteEndsTheRunBeforeTheNextFile) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  std::vector<StoredFile> files;
  for (int i = 0; i < 10000; ++i) files.push_back({"FILE" + std::to_string(100000 + i), "data"});
  write_file(dir / "C.GRP", build_plain_container("GRP", files));
  std::string out = dir / "out";
  write_file(out + "/.keep", "");
  Result r = run_on_full(out, {"../C.GRP"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.console, kFull);
  std::vector<std::string> made = list_files(out);
  EXPECT_GT(made.size(), 1u);
  EXPECT_LT(made.size(), files.size()) << "the run went on after the failed write";
  for (const std::string& name : made) {
    if (name != ".keep") {
      EXPECT_EQ(read_file(out + "/" + name), "data") << name;
    }
  }
}

// A reader that went away ends the run quietly, by the signal, as before.
TEST(StandardOutput, ABrokenPipeEndsTheRunQuietly) {
  ScratchDir dir;
  write_file(dir / "C.PAK", build_plain_container("IDPAK", {{"A", "a"}}));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  Result r = run_with_stdout(dir.path(), {"--list=tsv", "C.PAK"}, pipe_fds[1]);
  close(pipe_fds[1]);
  EXPECT_EQ(r.code, 128 + SIGPIPE);
  EXPECT_EQ(r.console, "");
}

}  // namespace
}  // namespace kestrax::test
