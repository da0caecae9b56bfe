/*
 * Runs the whole program on small containers and checks what it leaves on disk. Each test builds a
 * container, runs the program in a chosen directory and compares the exit code, the log and the
 * extracted files. The OutputFiles tests cover where a stored name may lead, files that already
 * exist, modification times and the summary. The Copy tests cover sizes around a chunk, and runs
 * ended early by a short container or a lack of space.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/e2e.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

TEST(OutputFiles, StoredNamesStayBelowTheCurrentDirectory) {
  ScratchDir dir;
  // A colon becomes $, a leading .. part becomes $$, and separators at the start are dropped. The
  // name that is only .. stays as it is and cannot be created, which gives the one error beside
  // six extracted files.
  write_file(dir / "C.PAK", build_plain_container("IDPAK", {{"C:\\X.DAT", "x"},
                                                            {"..\\Y.DAT", "y"},
                                                            {"\\/LEAD.DAT", "l"},
                                                            {"A\\..\\..\\Z.DAT", "z"},
                                                            {"../../etc/W.DAT", "w"},
                                                            {"..", "dots"},
                                                            {"D:E.DAT", "e"}}));
  std::string work = dir / "work";
  // The file makes the directory exist before the run starts in it; it therefore turns up in the
  // listing below.
  write_file(work + "/.keep", "");
  Result r = run_kestrax(work, {"../C.PAK"});
  EXPECT_EQ(r.out, kHit +
                       "\r\nC$\\X.DAT\r\n$$\\Y.DAT\r\nLEAD.DAT\r\nA\\$$\\$$\\Z.DAT"
                       "\r\n$$\\$$\\etc\\W.DAT\r\n.." +
                       kCantCreate + "\r\nD$E.DAT" + summary(6, 1));
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(list_files(work),
            (std::vector<std::string>{"$$/$$/etc/W.DAT", "$$/Y.DAT", ".keep", "A/$$/$$/Z.DAT",
                                      "C$/X.DAT", "D$E.DAT", "LEAD.DAT"}));
  // Seven files in work/, .keep among them, and C.PAK itself make eight.
  EXPECT_EQ(list_files(dir.path()).size(), 8u) << "nothing besides the container outside work/";
}

TEST(OutputFiles, LinksInTheCurrentDirectoryAreNotFollowed) {
  ScratchDir dir;
  std::string outside = dir / "outside";
  std::string work = dir / "work";
  write_file(outside + "/.keep", "");
  write_file(work + "/.keep", "");
  ASSERT_EQ(symlink(outside.c_str(), (work + "/LINK").c_str()), 0);
  // Names through the link alternate with plain ones, so each refusal is followed by a file that
  // must still come out. A/THREE also returns to a directory made earlier in the run.
  write_file(dir / "C.PAK", build_plain_container("IDPAK", {{"A/ONE", "1"},
                                                            {"LINK\\X.DAT", "x"},
                                                            {"B/TWO", "2"},
                                                            {"LINK/SUB/Y.DAT", "y"},
                                                            {"A/THREE", "3"}}));
  Result r = run_kestrax(work, {"../C.PAK"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\nA\\ONE\r\nLINK\\X.DAT" + kCantCreate +
                       "\r\nB\\TWO\r\nLINK\\SUB\\Y.DAT" + kCantCreate + "\r\nA\\THREE" +
                       summary(3, 2));
  EXPECT_EQ(list_files(outside), std::vector<std::string>{".keep"});
  EXPECT_EQ(read_file(work + "/A/THREE"), "3");
}

TEST(OutputFiles, ExistingFilesAreNeverChanged) {
  ScratchDir dir;
  write_file(
      dir / "C.PAK",
      build_plain_container(
          "IDPAK", {{"A.TXT", "new a"}, {"B.TXT", "new b"}, {"A.TXT", "again"}, {"E.TXT", ""}}));
  write_file(dir / "B.TXT", "old");
  set_modification_time(dir / "B.TXT", 1000);
  Result r = run_kestrax(dir.path(), {"C.PAK"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\nA.TXT\r\nB.TXT" + kCantCreate + "\r\nA.TXT" + kCantCreate +
                       "\r\nE.TXT" + summary(2, 2));
  EXPECT_EQ(read_file(dir / "A.TXT"), "new a");
  EXPECT_EQ(read_file(dir / "B.TXT"), "old");
  // An output would have taken the container's time, so the old time shows that B.TXT was not
  // touched at all.
  EXPECT_EQ(modification_time(dir / "B.TXT"), 1000);
  // A second run in the same place creates nothing and changes nothing.
  r = run_kestrax(dir.path(), {"C.PAK"});
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(r.out.ends_with("E.TXT" + kCantCreate + summary(0, 4)));
  EXPECT_EQ(read_file(dir / "A.TXT"), "new a");
}

TEST(OutputFiles, OutputsTakeTheContainersModificationTime) {
  ScratchDir dir;
  write_file(dir / "C.PAK",
             build_plain_container("IDPAK", {{"D/A.BIN", pattern(9000)}, {"EMPTY", ""}}));
  // Set after the container is written, since writing would change the time again.
  set_modification_time(dir / "C.PAK", 1234567890);
  ASSERT_EQ(run_kestrax(dir.path(), {"C.PAK"}).code, 0);
  EXPECT_EQ(modification_time(dir / "D/A.BIN"), 1234567890);
  EXPECT_EQ(modification_time(dir / "EMPTY"), 1234567890);
  EXPECT_EQ(read_file(dir / "EMPTY"), "");
}

TEST(OutputFiles, SummaryCountsGetDotSeparators) {
  std::vector<StoredFile> files;
  for (int i = 0; i < 1001; ++i) files.push_back({"F" + std::to_string(i), ""});
  // The repeated F0 cannot be created, so the summary has 1.001 files with a separator and a
  // single error without one.
  files.push_back({"F0", ""});
  ScratchDir dir;
  write_file(dir / "MANY.GRP", build_plain_container("GRP", files));
  Result r = run_kestrax(dir.path(), {"MANY.GRP"});
  EXPECT_TRUE(r.out.ends_with("F0" + kCantCreate + "\r\n1.001" + kFilesExtracted + "\r\n1" +
                              kErrorsOccured))
      << r.out.substr(r.out.size() - 80);
}

TEST(Copy, ChunkBoundariesKeepEveryByte) {
  std::vector<StoredFile> files;
  // Sizes lie just below, at and just above 8000, and at and above 16000, so that a lost or
  // doubled byte at a chunk's edge shows. The size is passed to pattern() as well, to tell the
  // files' contents apart.
  for (size_t size : {0, 1, 7999, 8000, 8001, 16000, 16001, 100000}) {
    files.push_back({"S" + std::to_string(size), pattern(size, static_cast<uint32_t>(size))});
  }
  ScratchDir dir;
  write_file(dir / "C.GRP", build_plain_container("GRP", files));
  ASSERT_EQ(run_kestrax(dir.path(), {"C.GRP"}).code, 0);
  for (const StoredFile& f : files) EXPECT_EQ(read_file(dir / f.name), f.data) << f.name;
}

TEST(Copy, ContainerEndingInsideAFileKeepsTheBytesUpToTheEnd) {
  std::string tail = pattern(20000, 7);
  std::string c = build_plain_container("GRP", {{"FIRST", "first"}, {"CUT", tail}, {"NEVER", "n"}});
  c.resize(c.size() - 1 - 3000);  // NEVER's byte and the last 3000 of CUT
  ScratchDir dir;
  write_file(dir / "C.GRP", c);
  Result r = run_kestrax(dir.path(), {"C.GRP"});
  EXPECT_EQ(r.code, 4);
  // CUT counts as extracted although it is incomplete, hence two files and no NEVER: the premature
  // end stops the run before the next name.
  EXPECT_EQ(r.out, kHit + "\r\nFIRST\r\nCUT" + kPrematureEnd + summary(2));
  // Of 20000 bytes 3000 were cut off, which leaves 17000.
  EXPECT_EQ(read_file(dir / "CUT"), tail.substr(0, 17000));
  EXPECT_FALSE(exists(dir / "NEVER"));
}

TEST(Copy, FullDiskEndsTheRunAndKeepsThePartialFile) {
  ScratchDir dir;
  std::string big = pattern(50000);
  write_file(dir / "C.GRP", build_plain_container("GRP", {{"BIG", big}, {"NEXT", "n"}}));
  // A file size limit of 16 KiB stands in for a full disk.
  Result r = run_kestrax_limited(dir.path(), {"C.GRP"}, 16);
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\nBIG" + kNoSpace + summary(1));
  // The limit is given in KiB: 16 * 1024 = 16384 bytes reach the disk, and the partial file stays
  // and is counted.
  EXPECT_EQ(read_file(dir / "BIG"), big.substr(0, 16384));
  EXPECT_FALSE(exists(dir / "NEXT"));
}

// A container on another file system than its output: the kernel will not copy from one
// to the other, so stored copies go through memory, under the same rules.
TEST(Copy, AcrossFileSystemsTheSameBytesAndTheSameEnds) {
  ScratchDir dir;
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
  char other[] = "/dev/shm/kestrax-copy-XXXXXX";
  struct stat here, there;
  if (!mkdtemp(other)) GTEST_SKIP() << "no /dev/shm";
  std::string container = std::string(other) + "/C.GRP";
  // The directory lies outside any ScratchDir, so this removes it on every way out, including the
  // skip below.
  struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove_all(path); }
  } removed{other};
  // Equal device numbers mean one file system, where the test would not reach the case it is for.
  if (stat(other, &there) != 0 || stat(dir.path().c_str(), &here) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "/dev/shm is on the file system of the scratch directory";
  }
  // The odd 17 bytes keep the length from being a multiple of a round buffer size.
  const std::string large = pattern((3 << 20) + 17, 21);
  const std::string cut = pattern(2 << 20, 22);
  std::string c = build_plain_container("GRP", {{"LARGE", large}, {"ONE", "1"}, {"CUT", cut}});
  // CUT is stored last, so the missing 512 KiB are all its own: 1.5 MiB of its 2 MiB remain.
  c.resize(c.size() - (1 << 19));
  write_file(container, c);
  Result r = run_kestrax(dir.path(), {container});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\nLARGE\r\nONE\r\nCUT" + kPrematureEnd + summary(3));
  EXPECT_EQ(read_file(dir / "LARGE"), large);
  EXPECT_EQ(read_file(dir / "ONE"), "1");
  EXPECT_EQ(read_file(dir / "CUT"), cut.substr(0, cut.size() - (1 << 19)));

  // A fresh directory is needed, as LARGE already exists in the first one and would be refused
  // before any copying.
  ScratchDir full;
  r = run_kestrax_limited(full.path(), {container}, 1024);
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\nLARGE" + kNoSpace + summary(1));
  // 1024 KiB is 1 << 20 bytes, less than LARGE's 3 MiB, so the run ends in the first file and
  // never gets to the cut one.
  EXPECT_EQ(read_file(full / "LARGE"), large.substr(0, 1 << 20));
}

}  // namespace
}  // namespace kestrax::test
