// Files that are not plain containers, limits of the process, and what reaches a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>

#include "support/e2e.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

const std::string kHit = "Hit ESC to cancel\r\n";
const std::string kCantOpen = "**ERROR** Can't open file ";

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Neither a FIFO nor a character device is read: the open does not wait for a writer and
// the run does not read without end.
TEST(SpecialFiles, OnlyRegularFilesAreContainers) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "PIPE.GRP").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> arguments;
    std::string reason;
  } cases[] = {
      {{"PIPE.GRP"}, "kestrax: PIPE.GRP: not seekable\n"},
      {{"/check", "PIPE.GRP"}, "kestrax: PIPE.GRP: not seekable\n"},
      {{"-GRP", "pipe.grp"}, "kestrax: pipe.grp: not seekable\n"},
      {{"/dev/urandom"}, "kestrax: /dev/urandom: not a regular file\n"},
      {{"."}, "kestrax: .: Is a directory\n"},
      {{"MISSING.GRP"}, "kestrax: MISSING.GRP: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    Result r = run_kestrax(dir.path(), c.arguments);
    SCOPED_TRACE(c.arguments.back());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, kCantOpen);
    // The name as the parser gave it: unquoted names are upper-cased.
    EXPECT_EQ(upper(r.console), upper(c.reason));
  }
}

// A track file that is a FIFO is a missing track, not a wait for ever.
TEST(SpecialFiles, AFifoNamedLikeATrackIsAMissingTrack) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "02_The_Puzzle_Element.wav").c_str(), 0600), 0);
  write_file(dir / "03_No_Waiting_Around_pt-I.wav", "track three");
  Result r = run_kestrax(dir.path(), {"-CREATE=CD.WAD", "/TOMB3"});
  EXPECT_EQ(r.code, 0) << r.out;
  std::string wad = read_file(dir / "CD.WAD");
  ASSERT_EQ(wad.size(), 130u * 268 + 11);
  EXPECT_EQ(wad.substr(130 * 268), "track three");
}

// The shell's file size limit would otherwise kill the run without a word.
TEST(SpecialFiles, AFileSizeLimitIsAFullDisk) {
  ScratchDir dir;
  write_file(dir / "C.GRP", build_plain_container("GRP", {{"BIG", pattern(64 * 1024)}}));
  std::string command = "cd '" + dir.path() + "' && ulimit -f 16 && exec " + KESTRAX_BINARY +
                        " C.GRP > log.txt 2>/dev/null";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(read_file(dir / "log.txt"),
            kHit + "\r\nBIG**ERROR** No space on destination drive \r\n1 Files extracted.");
}

// The run made the container new, so a run that fails does not leave half of it.
TEST(SpecialFiles, AFailedCreateRemovesItsContainer) {
  ScratchDir dir;
  std::string src = dir / "src";
  write_file(src + "/a.bin", pattern(200 * 1024));
  Result r = run_kestrax_limited(src, {"-CREATE=../FULL.GRP", "/GRP"}, 64);
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(r.out.ends_with("**ERROR** No space on destination drive \r\n1 Files extracted."))
      << r.out;
  EXPECT_FALSE(exists(dir / "FULL.GRP"));
  EXPECT_EQ(read_file(src + "/a.bin"), pattern(200 * 1024));
  // A container that existed before is never the run's to remove.
  write_file(dir / "OLD.GRP", "precious");
  r = run_kestrax(src, {"-CREATE=../OLD.GRP", "/GRP"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(read_file(dir / "OLD.GRP"), "precious");
}

TEST(SpecialFiles, CountersGoPast65535) {
  ScratchDir dir;
  std::vector<StoredFile> files(70000);
  for (size_t i = 0; i < files.size(); ++i) files[i].name = "F" + std::to_string(i);
  write_file(dir / "C.GRP", build_plain_container("GRP", files));
  std::string out = dir / "out";
  write_file(out + "/.keep", "");
  Result r = run_kestrax(out, {"../C.GRP"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.ends_with("\r\n70.000 Files extracted.")) << r.out.substr(r.out.size() - 40);
}

// Runs kestrax with its standard output on a terminal and returns what the terminal got.
std::string run_on_terminal(const std::string& directory, std::vector<std::string> arguments) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    if (login_tty(slave) != 0 || chdir(directory.c_str()) != 0) _exit(127);
    std::string binary = KESTRAX_BINARY;
    std::vector<char*> argv{binary.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(slave);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(master);
  waitpid(pid, nullptr, 0);
  return out;
}

// A stored name's escape sequences and line breaks reach a terminal as "?"; a redirected
// log keeps every byte.
TEST(SpecialFiles, ControlBytesOfNamesAreNotSentToATerminal) {
  ScratchDir dir;
  std::string name = "A\x1b[2J\aB";
  write_file(dir / "C.GRP", build_plain_container("GRP", {{name, "x"}}));
  std::string view = run_on_terminal(dir.path(), {"/view", "C.GRP"});
  EXPECT_NE(view.find(" A?[2J?B\r\r\n"), std::string::npos) << view;
  EXPECT_EQ(view.find('\x1b'), std::string::npos);
  Result listed = run_kestrax(dir.path(), {"/view", "C.GRP"});
  EXPECT_NE(listed.out.find(" " + name + "\r\n"), std::string::npos);
  std::string out = dir / "out";
  write_file(out + "/.keep", "");
  std::string log = run_on_terminal(out, {"../C.GRP"});
  EXPECT_NE(log.find("\r\r\nA?[2J?B"), std::string::npos) << log;
  EXPECT_EQ(read_file(out + "/" + name), "x");
}

// Whatever reaches a terminal of a name passes the one filter: the log, standard error,
// the listings for scripts and the names CREATE shows. Redirected, every byte stays.
TEST(SpecialFiles, NoPathSendsANamesControlsToATerminal) {
  ScratchDir dir;
  const std::string osc = "E\x1b]0;t\a",
                    csi =
                        "C\xC2\x9B"
                        "31m",
                    letters = "\xC4\x80ok";
  write_file(dir / "C.PAK",
             build_plain_container("IDPAK", {{osc, "1"}, {csi, "2"}, {letters, "3"}}));
  auto expect_clean = [](const std::string& shown) {
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\a'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x9b'), std::string::npos) << shown;
  };
  std::string out = dir / "out";
  write_file(out + "/" + osc, "mine");
  std::string log = run_on_terminal(out, {"../C.PAK"});
  expect_clean(log);
  EXPECT_NE(log.find("kestrax: E?]0;t?: exists already"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\r\nC?31m"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\r\n" + letters), std::string::npos) << log;
  EXPECT_EQ(read_file(out + "/" + csi), "2");

  for (const char* listing : {"--list=tsv", "--list=json", "/view"}) {
    SCOPED_TRACE(listing);
    std::string shown = run_on_terminal(dir.path(), {listing, "C.PAK"});
    expect_clean(shown);
    EXPECT_NE(shown.find("?31m"), std::string::npos) << shown;
  }

  // DBTS shows each name it adds on the console.
  std::string src = dir / "src";
  write_file(src + "/D\x1b[31m", "d");
  std::string made = run_on_terminal(src, {"-CREATE=../NEW.ATD", "/DBTS"});
  expect_clean(made);
  EXPECT_NE(made.find("D?[31m"), std::string::npos) << made;
  EXPECT_NE(read_file(dir / "NEW.ATD").find("D\x1b[31m"), std::string::npos);

  // Redirected, standard output and standard error keep the bytes.
  Result tsv = run_kestrax(dir.path(), {"--list=tsv", "C.PAK"});
  EXPECT_NE(tsv.out.find(csi + "\t"), std::string::npos);
  Result again = run_kestrax(out, {"../C.PAK"});
  EXPECT_NE(again.console.find("kestrax: " + osc + ": exists already\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrax::test
