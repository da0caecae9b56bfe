// Long options, names as typed, and what standard error tells a person.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/e2e.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

// The names mix both separators and two spellings of one directory. The log shows a backslash for
// either separator, while on disk SUB and sub stay two directories.
Files sample() {
  return {{"A.BIN", "alpha"}, {"SUB\\B.TXT", "bravo"}, {"sub/C.WAV", "charlie"}};
}

// A scratch directory with C.GRP of the sample files and an empty directory "out".
struct Sample {
  Sample() {
    write_file(dir / "C.GRP", build_plain_container("GRP", sample()));
    std::filesystem::create_directory(dir / "out");
  }
  // As a member, the directory is constructed before the constructor's body runs, so the body can
  // already write into it although it is declared below.
  ScratchDir dir;
};

TEST(LongOptions, DirectoryTakesTheOutputAndKeepsItsNamesInside) {
  Sample s;
  // Both names try to leave the output directory: one climbs two levels, the other starts at the
  // root. The checks below expect each ".." to become a directory "$$" and the leading slash to be
  // dropped.
  Files files = {{"..\\..\\UP.TXT", "up"}, {"/ROOT.TXT", "root"}};
  write_file(s.dir / "EVIL.GRP", build_plain_container("GRP", files));
  Result r = run_kestrax(s.dir.path(), {"--directory=out", "C.GRP"});
  EXPECT_EQ(r.code, 0) << r.console;
  // The log gives the names without the "out" prefix, so it reads the same wherever the output
  // goes.
  EXPECT_EQ(r.out, kHit + "\r\nA.BIN\r\nSUB\\B.TXT\r\nsub\\C.WAV" + summary(3));
  EXPECT_EQ(list_files(s.dir / "out"),
            (std::vector<std::string>{"A.BIN", "SUB/B.TXT", "sub/C.WAV"}));
  EXPECT_EQ(read_file(s.dir / "out/sub/C.WAV"), "charlie");
  // The option without a value is followed by another long option. That must not be swallowed as a
  // directory name, so the run ends before EVIL.GRP is extracted.
  r = run_kestrax(s.dir.path(), {"EVIL.GRP", "--directory", "--directory=out"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console,
            "kestrax: --directory: needs a value (--directory=VALUE or --directory VALUE)\n");
  r = run_kestrax(s.dir.path(), {"EVIL.GRP", "--directory=out"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(exists(s.dir / "out/$$/$$/UP.TXT"));
  EXPECT_TRUE(exists(s.dir / "out/ROOT.TXT"));
  // CREATE takes its files from the directory; the new container is named from here.
  r = run_kestrax(s.dir.path(), {"-CREATE=new.grp", "/GRP", "--directory=out/sub"});
  EXPECT_EQ(r.code, 0) << r.out;
  std::string made = read_file(s.dir / "new.grp");
  // The stored name is relative to the given directory: out/sub/C.WAV goes in as C.WAV, without
  // any part of the path.
  EXPECT_EQ(made, build_plain_container("GRP", {{"C.WAV", "charlie"}}));
  // A missing output directory is not created. It ends the run with code 1 and an empty standard
  // output, so not even the heading of the container appears.
  r = run_kestrax(s.dir.path(), {"--directory=missing", "C.GRP"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.console, "kestrax: missing: No such file or directory\n");
}

TEST(LongOptions, IncludeAndExcludeSelectWhatIsMadeListedAndCounted) {
  Sample s;
  Result r = run_kestrax(s.dir / "out", {"../C.GRP", "--include=*.bin", "--include=sub/*"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHit + "\r\nA.BIN\r\nSUB\\B.TXT\r\nsub\\C.WAV" + summary(3));
  // This needs the files of the run before. B.TXT is excluded and the other two exist already, so
  // nothing is named and the count is 0.
  r = run_kestrax(s.dir / "out", {"../C.GRP", "--exclude=*.txt", "--skip-existing"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHit + summary(0));
  ScratchDir other;
  r = run_kestrax(other.path(), {s.dir / "C.GRP", "--include=*.wav", "--exclude=*/x*"});
  EXPECT_EQ(r.out, kHit + "\r\nsub\\C.WAV" + summary(1));
  EXPECT_EQ(list_files(other.path()), std::vector<std::string>{"sub/C.WAV"});
  // A pattern without a directory also matches a file inside one, so sub/C.WAV is left out. The
  // data starts after a 16-byte header and three 16-byte entries, at 64 (0x40), and the 5 bytes of
  // A.BIN put the next file at 0x45.
  r = run_kestrax(other.path(), {"/view", s.dir / "C.GRP", "--exclude=C.WAV"});
  EXPECT_EQ(r.out, kHit + "  00000040 00000005 A.BIN\r\n  00000045 00000005 SUB\\B.TXT\r\n");
}

// The data of a file that is passed over is never read: a container cut inside it is
// no error.
TEST(LongOptions, UnselectedFilesAreNotRead) {
  ScratchDir dir;
  std::string grp = build_plain_container("GRP", {{"A", "aaaa"}, {"B", pattern(100)}});
  // The whole container has 16 + 2 * 16 + 4 + 100 = 152 bytes. Without the last 50, A is complete
  // and B has only half its data.
  write_file(dir / "C.GRP", grp.substr(0, grp.size() - 50));
  Result r = run_kestrax(dir.path(), {"C.GRP", "--exclude=B"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHit + "\r\nA" + summary(1));
}

TEST(LongOptions, ExistingFilesAreKeptSkippedOrReplaced) {
  Sample s;
  write_file(s.dir / "out/A.BIN", "mine");
  // One file that exists does not stop the others: two are made and one counts as failed, which
  // alone raises the exit code to 4.
  Result r = run_kestrax(s.dir / "out", {"../C.GRP"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out,
            kHit + "\r\nA.BIN" + kCantCreate + "\r\nSUB\\B.TXT\r\nsub\\C.WAV" + summary(2, 1));
  EXPECT_EQ(r.console,
            "kestrax: A.BIN: exists already\nkestrax: 1 file existed already and was kept; "
            "--skip-existing passes over it, --overwrite replaces it\n");
  for (const char* option : {"--skip-existing", "--overwrite"}) {
    std::filesystem::remove_all(s.dir / "out");
    // The directory was removed just above, so this relies on write_file making it again. Each
    // option thus starts with A.BIN as the only file there.
    write_file(s.dir / "out/A.BIN", "mine");
    r = run_kestrax(s.dir / "out", {"../C.GRP", option});
    EXPECT_EQ(r.code, 0) << option;
    bool overwrite = std::string(option) == "--overwrite";
    // A skipped file is absent from the log and from the count, while a replaced one is named and
    // counted like a new one.
    EXPECT_EQ(r.out, kHit + (overwrite ? "\r\nA.BIN" : "") + "\r\nSUB\\B.TXT\r\nsub\\C.WAV" +
                         summary(overwrite ? 3 : 2));
    EXPECT_EQ(read_file(s.dir / "out/A.BIN"), overwrite ? "alpha" : "mine");
    EXPECT_EQ(r.console, "") << option;
    EXPECT_EQ(list_files(s.dir / "out").size(), 3u) << "no temporary name left";
  }
  // A link is never written through, not even to replace it.
  std::filesystem::remove_all(s.dir / "out");
  write_file(s.dir / "target", "outside");
  std::filesystem::create_directory(s.dir / "out");
  // The link has the name of the first entry, so writing through it would change "target" outside
  // the output directory. The run has to fail for this entry and leave the target's text alone.
  std::filesystem::create_symlink(s.dir / "target", s.dir / "out/A.BIN");
  r = run_kestrax(s.dir / "out", {"../C.GRP", "--overwrite"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(read_file(s.dir / "target"), "outside");
  r = run_kestrax(s.dir / "out", {"../C.GRP", "--overwrite", "--skip-existing"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console, "kestrax: --skip-existing and --overwrite exclude each other\n");
}

// A replacement cut off by the end of the container leaves the old file as it was.
TEST(LongOptions, AnIncompleteReplacementLeavesTheOldFile) {
  ScratchDir dir;
  std::string grp = build_plain_container("GRP", {{"A", pattern(100)}});
  // The entry promises 100 bytes and only 90 are left, so the end of the data is noticed after
  // writing has begun. The old file may therefore be replaced only once the new one is complete.
  write_file(dir / "C.GRP", grp.substr(0, grp.size() - 10));
  write_file(dir / "out/A", "old");
  Result r = run_kestrax(dir / "out", {"../C.GRP", "--overwrite"});
  EXPECT_EQ(r.code, 4);
  // The incomplete file still counts among the files made. The message and exit code 4 are what
  // tell of the failure.
  EXPECT_EQ(r.out, kHit + "\r\nA" + kPrematureEnd + summary(1));
  EXPECT_EQ(read_file(dir / "out/A"), "old");
  // The partly written file must be gone too, not left beside the old one.
  EXPECT_EQ(list_files(dir / "out"), std::vector<std::string>{"A"});
}

// Whatever name an entry gives the container or a companion file (a hard link too), it is
// the file being read: --overwrite refuses it as an existing file, with the reason.
TEST(LongOptions, OverwriteNeverReplacesWhatTheRunReads) {
  ScratchDir dir;
  const std::string pak =
      build_plain_container("IDPAK", {{"C.PAK", "9 bytes!!"}, {"HARD", "h"}, {"B", "b"}});
  write_file(dir / "C.PAK", pak);
  // A hard link has another name but is the same file, so comparing names would not recognise it.
  // B, an ordinary name, is still extracted in the same run.
  ASSERT_EQ(link((dir / "C.PAK").c_str(), (dir / "HARD").c_str()), 0);
  Result r = run_kestrax(dir.path(), {"C.PAK", "--overwrite"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out,
            kHit + "\r\nC.PAK" + kCantCreate + "\r\nHARD" + kCantCreate + "\r\nB" + summary(1, 2));
  EXPECT_EQ(r.console,
            "kestrax: C.PAK: is the container being read\n"
            "kestrax: HARD: is the container being read\n");
  EXPECT_EQ(read_file(dir / "C.PAK"), pak);

  // LHOG: the data in GAME.PAK, the directory in GAME.PAK.DAT.
  Bytes directory;
  // The directory is a count, then for each file a name ended by CR LF, its size, its offset and a
  // zero. "newok" is split as 3 bytes at 0 for GAME.PAK.DAT and 2 bytes at 3 for OK.
  directory.le32(2).str("GAME.PAK.DAT\r\n").le32(3).le32(0).le32(0);
  directory.str("OK\r\n").le32(2).le32(3).le32(0);
  write_file(dir / "GAME.PAK", "newok");
  write_file(dir / "GAME.PAK.DAT", directory.data());
  r = run_kestrax(dir.path(), {"-LHOG", "GAME.PAK", "--overwrite"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\nGAME.PAK.DAT" + kCantCreate + "\r\nOK" + summary(1, 1));
  EXPECT_EQ(r.console, "kestrax: GAME.PAK.DAT: is a companion file being read\n");
  EXPECT_EQ(read_file(dir / "GAME.PAK.DAT"), directory.data());
}

// The file written beside the one it replaces has a short name of its own, so any name
// that can be created can be replaced.
TEST(LongOptions, OverwriteReplacesNamesOfUpTo255Bytes) {
  // 255 bytes is the usual limit for one file name on Linux, so a temporary name formed by adding
  // a suffix to the longer one could not be created.
  const std::string names[] = {std::string(240, 'm'), std::string(255, 'x')};
  // TOMB3 keeps names of up to 256 bytes: two empty slots, two tracks, seven empty slots.
  Bytes wad;
  // A slot is 268 bytes: a name field of 260, a 32-bit size and a 32-bit offset.
  wad.zeros(2 * 268);
  // The data follows all 11 slots (2 + 2 + 7), at 2948. The loop gives the first track that offset
  // and the second one 2951, three bytes on, which matches "newnew" at the end.
  uint32_t data = 11 * 268;
  for (const std::string& name : names) {
    wad.field(name, 260).le32(3).le32(data);
    data += 3;
  }
  wad.zeros(7 * 268).str("newnew");
  ScratchDir dir;
  write_file(dir / "CD.WAD", wad.data());
  for (const std::string& name : names) write_file(dir / ("out/" + name), "old");
  Result r = run_kestrax(dir / "out", {"-TOMB3", "../CD.WAD", "--overwrite"});
  EXPECT_EQ(r.code, 0) << r.console;
  EXPECT_EQ(r.console, "");
  for (const std::string& name : names) EXPECT_EQ(read_file(dir / ("out/" + name)), "new");
  EXPECT_EQ(list_files(dir / "out").size(), 2u) << "no temporary name left";
}

// An H3LOD container with one zlib-compressed file and one stored file.
std::string lod(const std::string& packed_data, const std::string& stored) {
  std::string packed = zlib_compress(packed_data);
  Bytes b;
  // The explicit length keeps the zero byte after "LOD", at which a plain string literal would be
  // cut. The header comes to 4 + 4 + 4 + 80 = 92 bytes.
  b.str(std::string_view("LOD\0", 4)).le32(200).le32(2).zeros(80);
  // Two entries of 32 bytes, each a 16-byte name and four 32-bit numbers, follow the header, so
  // the data begins at 156.
  uint32_t data = 92 + 64;
  // The numbers are the offset, the decoded size, a zero and the packed size. A packed size of 0,
  // as in the next entry, means the file is stored.
  b.field("P\tQ.TXT", 16).le32(data).le32(packed_data.size()).le32(0).le32(packed.size());
  b.field("S\xe9.BIN", 16).le32(data + packed.size()).le32(stored.size()).le32(0).le32(0);
  return b.str(packed).str(stored).data();
}

TEST(LongOptions, ListingsForScripts) {
  ScratchDir dir;
  std::string packed = zlib_compress("packed text");
  write_file(dir / "C.LOD", lod("packed text", "stored"));
  Result r = run_kestrax(dir.path(), {"C.LOD", "--list=tsv"});
  EXPECT_EQ(r.code, 0);
  // The stored file lies straight after the packed one. Its offset is computed because the length
  // of the zlib data is not fixed here.
  uint32_t second = 156 + static_cast<uint32_t>(packed.size());
  // The columns are name, offset, size in the container, decoded size and method. The tab inside
  // the name is written as \t so that it does not start a new column, and a stored file leaves the
  // decoded size empty.
  EXPECT_EQ(r.out, "P\\tQ.TXT\t156\t" + std::to_string(packed.size()) + "\t11\tzlib\n" +
                       "S\xe9.BIN\t" + std::to_string(second) + "\t6\t\tstored\n");
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"C.LOD"});
  r = run_kestrax(dir.path(), {"C.LOD", "--list=json"});
  EXPECT_EQ(r.code, 0);
  nlohmann::json listing = nlohmann::json::parse(r.out);
  ASSERT_EQ(listing.size(), 2u);
  // JSON does its own escaping, so after parsing the name has its real tab again, unlike in the
  // TSV.
  EXPECT_EQ(listing[0]["name"], "P\tQ.TXT");
  EXPECT_EQ(listing[0]["offset"], 156);
  EXPECT_EQ(listing[0]["size"], packed.size());
  EXPECT_EQ(listing[0]["decoded_size"], 11);
  EXPECT_EQ(listing[0]["method"], "zlib");
  EXPECT_FALSE(listing[0].contains("name_hex"));
  // Not UTF-8: the byte is shown escaped, and the exact bytes come along.
  EXPECT_EQ(listing[1]["name"], "S\\xe9.BIN");
  EXPECT_EQ(listing[1]["name_hex"], "53e92e42494e");
  EXPECT_FALSE(listing[1].contains("decoded_size"));
  EXPECT_EQ(listing[1]["method"], "stored");
  // Errors as in VIEW, on standard error; standard output still holds valid JSON.
  write_file(dir / "BAD.LOD", lod("packed text", "stored").substr(0, 120));
  // The cut at 120 bytes falls 28 bytes into the first 32-byte entry. No entry is complete, so the
  // array is empty, but it must still be closed to be valid JSON.
  r = run_kestrax(dir.path(), {"BAD.LOD", "--list=json"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(nlohmann::json::parse(r.out).size(), 0u);
  EXPECT_EQ(r.console, kPrematureEnd + "\n");
  r = run_kestrax(dir.path(), {"C.LOD", "--list=xml"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console, "kestrax: --list=xml: the listing is tsv or json\n");
}

TEST(LongOptions, QuietLeavesOutTheNamesButNotTheMessages) {
  Sample s;
  write_file(s.dir / "out/A.BIN", "mine");
  Result r = run_kestrax(s.dir / "out", {"../C.GRP", "--quiet"});
  EXPECT_EQ(r.code, 4);
  // Without the names, the failure text follows the heading directly. The summary still counts two
  // files made and one failed.
  EXPECT_EQ(r.out, kHit + kCantCreate + summary(2, 1));
}

TEST(LongOptions, UnknownOptionsAndBadValuesEndWithCode1) {
  Sample s;
  // These cover an unknown option, a value missing at the end of the line, an empty value after
  // "=", and a second option without a value. The message has to begin with the option as it was
  // typed.
  for (const char* bad : {"--frobnicate", "--include", "--include=", "--list"}) {
    Result r = run_kestrax(s.dir.path(), {"C.GRP", bad});
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_TRUE(r.console.starts_with(std::string("kestrax: ") + bad)) << r.console;
  }
}

TEST(NamesAsTyped, TheContainerIsOpenedAsTypedAndANewContainerKeepsItsName) {
  ScratchDir dir;
  // The two names differ only in case, so the test needs a file system that tells them apart. The
  // name of the stored file shows which container was opened.
  write_file(dir / "DATA.grp", build_plain_container("GRP", {{"UPPER", "u"}}));
  write_file(dir / "Data.grp", build_plain_container("GRP", {{"MIXED", "m"}}));
  Result r = run_kestrax(dir.path(), {"/view", "Data.grp"});
  EXPECT_EQ(r.out, kHit + "  00000020 00000001 MIXED\r\n");
  // Matched ignoring case when the spelling typed does not exist.
  r = run_kestrax(dir.path(), {"/view", "data.GRP"});
  // Both containers match when case is ignored, and DATA.grp is the one expected.
  EXPECT_EQ(r.out, kHit + "  00000020 00000001 UPPER\r\n");
}

TEST(NamesAsTyped, ArgumentsReadAsSomethingElseGetAHint) {
  ScratchDir dir;
  write_file(dir / "1.grp", build_plain_container("GRP", {{"ONE", "1"}}));
  write_file(dir / "a,b.grp", build_plain_container("GRP", {{"AB", "ab"}}));
  // The leading digit is read as a number of its own and ".grp" as the file name, which is why the
  // second message complains about ".grp".
  Result r = run_kestrax(dir.path(), {"/view", "1.grp"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.console,
            "kestrax: 1.grp names a file but is read as several values; to name the file, "
            "write ./1.grp\nkestrax: .grp: No such file or directory\n");
  // With "./" in front the argument no longer begins with a digit, so it is read whole. The hint
  // must really work, hence this run.
  r = run_kestrax(dir.path(), {"/view", "./1.grp"});
  EXPECT_EQ(r.out, kHit + "  00000020 00000001 ONE\r\n");
  EXPECT_EQ(r.console, "");
  r = run_kestrax(dir.path(), {"/view", "a,b.grp"});
  EXPECT_TRUE(
      r.console.starts_with("kestrax: a,b.grp names a file but is read as several "
                            "values; to name the file, write '\"a,b.grp\"'\n"))
      << r.console;
  // The double quotes are part of the argument itself and keep the comma from splitting it. The
  // hint adds single quotes around them so that a shell passes them on.
  r = run_kestrax(dir.path(), {"/view", "\"a,b.grp\""});
  EXPECT_EQ(r.out, kHit + "  00000020 00000002 AB\r\n");
}

TEST(NamesAsTyped, IgnoredArgumentsAndTheUsageTextAreExplained) {
  ScratchDir dir;
  write_file(dir / "a.grp", build_plain_container("GRP", {{"A", "a"}}));
  // Only the first format switch counts, in the order typed, and the message names both.
  Result r = run_kestrax(dir.path(), {"/view", "a.grp", "/DFGOB", "/GRP"});
  EXPECT_EQ(r.console, "kestrax: -GRP is ignored: -DFGOB comes first among the formats\n");
  // Only the start is compared, since the run may go on to report more after this message.
  r = run_kestrax(dir.path(), {"-CREATE=n.grp", "a.grp", "/GRP"});
  EXPECT_TRUE(r.console.starts_with("kestrax: a.grp is ignored: CREATE reads no container\n"))
      << r.console;
  // Without a format CREATE cannot run, so here it is CREATE that is ignored and not a.grp.
  r = run_kestrax(dir.path(), {"-CREATE=n.grp", "a.grp"});
  EXPECT_EQ(r.console, "kestrax: CREATE is ignored without a format switch\n");
  // A format without a container gets the usage text on standard output and a hint on standard
  // error. A run with no arguments at all, as below, gets no hint.
  r = run_kestrax(dir.path(), {"-GRP"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.console, "kestrax: try --help\n");
  r = run_kestrax(dir.path(), {});
  EXPECT_EQ(r.console, "");
}

}  // namespace
}  // namespace kestrax::test

namespace kestrax::test {
namespace {

TEST(LongOptions, JobsAndMemoryTakeNumbersAndChangeNothingTheRunShows) {
  Sample s;
  // One expected log serves every memory limit, even a single byte: the limit may change how the
  // work is done, but not the names, their order or the count.
  const std::string log = kHit + "\r\nA.BIN\r\nSUB\\B.TXT\r\nsub\\C.WAV" + summary(3);
  for (const char* memory : {"--memory=1", "--memory=64k", "--memory=2M", "--memory=1G"}) {
    SCOPED_TRACE(memory);
    std::filesystem::remove_all(s.dir / "out");
    // A fresh directory is needed for each value, or the files of the previous round would exist
    // already and the run would end with code 4.
    std::filesystem::create_directory(s.dir / "out");
    Result r = run_kestrax(s.dir / "out", {"--jobs=3", memory, "../C.GRP"});
    EXPECT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(r.out, log);
    EXPECT_EQ(read_file(s.dir / "out/sub/C.WAV"), "charlie");
  }
  struct Bad {
    const char* option;
    const char* message;
  };
  // The number of jobs is tried just outside both ends of its range and with a suffix, which only
  // sizes may have. For the memory, 0 and the unknown suffix T are refused, and 99999999999 GiB is
  // about 1.07e20 bytes, more than 64 bits can hold.
  for (const Bad& b : {Bad{"--jobs=0", "kestrax: --jobs=0: the number of jobs is 1 to 256\n"},
                       Bad{"--jobs=257", "kestrax: --jobs=257: the number of jobs is 1 to 256\n"},
                       Bad{"--jobs=2k", "kestrax: --jobs=2k: the number of jobs is 1 to 256\n"},
                       Bad{"--memory=0",
                           "kestrax: --memory=0: the size is a number of bytes, with K, M or G for "
                           "KiB, MiB or GiB\n"},
                       Bad{"--memory=5T",
                           "kestrax: --memory=5T: the size is a number of bytes, with K, M or G "
                           "for KiB, MiB or GiB\n"},
                       Bad{"--memory=99999999999G",
                           "kestrax: --memory=99999999999G: the size is a number of "
                           "bytes, with K, M or G for KiB, MiB or GiB\n"}}) {
    SCOPED_TRACE(b.option);
    // C.GRP is a good container, so code 1 and the empty standard output come from the option
    // alone, before anything is extracted.
    Result r = run_kestrax(s.dir.path(), {b.option, "C.GRP"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.console, b.message);
  }
}

}  // namespace
}  // namespace kestrax::test
