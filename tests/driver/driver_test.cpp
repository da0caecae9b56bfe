/*
 * Runs the whole program on files laid out in a scratch directory and compares its exit code, its
 * exact output and the files it leaves behind. The cases cover the usage text, the format list,
 * detection and the ways a container can fail to open. Each test has its own directory, but the
 * runs within one test share it, so files left by one run are visible to the next.
 */
#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

// Without a usable container name the program prints its usage and exits with 1. A number or a
// drive given to /create does not count as a name, while --version and --help succeed with 0.
TEST(Driver, UsageTextAndItsExitCode) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{}, 1, kUsage},
      {{"-GRP"}, 1, kUsage},
      {{"/create", "/GRP"}, 1, kUsage},
      {{"/create=5", "/GRP"}, 1, kUsage},
      {{"/create=C:", "/GRP"}, 1, kUsage},
      {{"12345"}, 1, kUsage},  // a name of digits is a number, not a container name
      {{"--version"}, 0, kVersionLine},
  };
  for (const Case& c : cases) {
    Result r = run_kestrax(dir.path(), c.args);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
  }
  // --help lists the long options after the usage text.
  Result help = run_kestrax(dir.path(), {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with(kUsage + "\r\nLong options:\r\n")) << help.out;
  EXPECT_NE(help.out.find(" --overwrite"), std::string::npos);
  // Holds for all the runs above, including those that asked for /create.
  EXPECT_TRUE(list_files(dir.path()).empty());
}

// LIST takes precedence over the container, /check and the format switch given beside it.
TEST(Driver, ListPrintsHeaderAndOneLinePerFormatOnly) {
  ScratchDir dir;
  write_file(dir / "X.GRP", build_plain_container("GRP", {{"A", "a"}}));
  Result r = run_kestrax(dir.path(), {"X.GRP", "/check", "/list", "-IDPAK"});
  EXPECT_EQ(r.code, 0);
  const std::string header =
      "List of supported formats\r\n\r\nFlags (informational only):\r\n"
      "\tA: Format can be detected automatically, <switch> is not necessary,\r\n"
      "\t    else <switch> MUST be given\r\n\tC: Container file can be created\r\n\r\n"
      "Switch, Flags, Description:\r\n\r\n";
  ASSERT_EQ(r.out.substr(0, header.size()), header);
  std::vector<std::string> lines;
  for (size_t p = header.size(); p < r.out.size();) {
    size_t e = r.out.find("\r\n", p);
    // Stops the test on an unterminated last line, since p could not be moved past it.
    ASSERT_NE(e, std::string::npos) << "every line ends with CR LF";
    lines.push_back(r.out.substr(p, e - p));
    p = e + 2;
  }
  ASSERT_EQ(lines.size(), 105u);
  EXPECT_EQ(lines[0], "13C\t A- 13th Century - Death or Glory, PAK-files");
  EXPECT_EQ(lines[17], "COMBWING A- Combat Wings, file 'data'");
  EXPECT_EQ(lines[29], "DOMINION A- Dominion, RDF-file");
  EXPECT_EQ(lines[93], "TANK\t A- Gas Powered Games \"Tank\" container, *MAP/*RES-files");
  EXPECT_EQ(lines[104], "ZANZA\t -- Zanzarah, DATA_0.PAK");
  int automatic = 0;
  for (const std::string& line : lines) {
    // Names shorter than 8 characters are followed by a tab and a space, longer ones by a single
    // space, so the flags line up. In "13C\t A-" the name ends at 3 and the flag is at 5; in
    // "COMBWING A-" it ends at 8 and the flag is at 9.
    size_t name_end = line.find_first_of("\t ");
    bool has_tab = line[name_end] == '\t';
    EXPECT_EQ(has_tab, name_end < 8) << line;
    automatic += line[name_end + (has_tab ? 2 : 1)] == 'A';
  }
  EXPECT_EQ(automatic, 70);
  EXPECT_TRUE(list_files(dir.path()) == std::vector<std::string>{"X.GRP"})
      << "LIST extracts nothing";
}

// Exit code 3 means the file was opened but no reader accepted it, 4 that it could not be opened,
// even with a format switch, and 6 that creation is not implemented.
TEST(Driver, CheckAndDetection) {
  ScratchDir dir;
  write_file(dir / "q.pak", build_plain_container("IDPAK", {{"A", "a"}}));
  write_file(dir / "JUNK.BIN", std::string(300, 'j'));
  write_file(dir / "EMPTY.BIN", "");
  // Writing a file inside each folder is what creates the folder. "Nest" is in mixed case so that
  // the argument "nest" can reach it only by a match that ignores case.
  write_file(dir / "FOLDER/INSIDE", "");
  write_file(dir / "Nest/INSIDE", "");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"/check", "q.pak"},
       0,
       kHit + "IDPAK\t A- ID-Software, PAK-files (Quake,Kingpin,HalfLife...)"},
      {{"/check", "/view", "Q.PAK"},
       0,
       kHit + "IDPAK\t A- ID-Software, PAK-files (Quake,Kingpin,HalfLife...)"},
      {{"/check", "JUNK.BIN"}, 3, kHit + kNotRecognized},
      {{"EMPTY.BIN"}, 3, kHit + kNotRecognized},
      {{"MISSING.BIN"}, 4, kCantOpen},
      {{"-IDPAK", "MISSING.BIN"}, 4, kCantOpen},
      // A directory is no file to read, under its own name or another case.
      {{"FOLDER"}, 4, kCantOpen},
      {{"-MOTORACE", "nest"}, 4, kCantOpen},
      // A row whose reader does not exist yet answers like a reader that refuses.
      {{"-13C", "q.pak"}, 3, kHit + kNotRecognized},
      // The first registry row given wins: DFGOB (row 25) before IDPAK (row 48).
      {{"-IDPAK", "-DFGOB", "q.pak"}, 3, kHit + kNotRecognized},
      {{"-CREATE=NEW.PAK", "-IDPAK"}, 6, kHit + kNotImplemented},
  };
  for (const Case& c : cases) {
    Result r = run_kestrax(dir.path(), c.args);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
  }
  // The same five files remain: checking extracts nothing, and the refused creation leaves no
  // NEW.PAK.
  EXPECT_EQ(list_files(dir.path()), (std::vector<std::string>{"EMPTY.BIN", "FOLDER/INSIDE",
                                                              "JUNK.BIN", "Nest/INSIDE", "q.pak"}));
}

// With no format switch the program goes on to extract Q.PAK as if -CREATE were absent. When no
// container is named either, nothing is left to do and the usage text appears.
TEST(Driver, CreateWithoutFormatSwitchIsIgnored) {
  ScratchDir dir;
  write_file(dir / "Q.PAK", build_plain_container("IDPAK", {{"A", "a"}}));
  Result r = run_kestrax(dir.path(), {"-CREATE=NEW.GRP", "Q.PAK"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHit + "\r\nA" + summary(1));
  EXPECT_EQ(run_kestrax(dir.path(), {"-CREATE=NEW.GRP"}).out, kUsage);
}

// Both the folder and the file name differ in case from the argument, so each part of the path has
// to be matched.
TEST(Driver, ContainerNameIsMatchedIgnoringCase) {
  ScratchDir dir;
  write_file(dir / "Data/Mixed.Pak", build_plain_container("IDPAK", {{"A", "a"}}));
  Result r = run_kestrax(dir.path(), {"data/mixed.pak"});
  EXPECT_EQ(r.code, 0);
  // The member lands in the directory the program runs in, not beside its container in Data.
  EXPECT_EQ(read_file(dir / "A"), "a");
  // A quoted name keeps its case and is still found.
  EXPECT_EQ(run_kestrax(dir.path(), {"\"data/MIXED.PAK\"", "/check"}).code, 0);
}

}  // namespace
}  // namespace kestrax::test
