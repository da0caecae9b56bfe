#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

const std::string kHit = "Hit ESC to cancel\r\n";

struct Format {
  std::string name;  // builder name
  std::string sw;    // switch
  bool automatic;
  std::string check;  // the LIST line CHECK prints
};

void PrintTo(const Format& f, std::ostream* os) {
  *os << f.name;
}

const Format kFormats[] = {
    {"IDPAK", "IDPAK", true, "IDPAK\t A- ID-Software, PAK-files (Quake,Kingpin,HalfLife...)"},
    {"DFGOB", "DFGOB", true, "DFGOB\t A- Dark Forces, GOB-files"},
    {"GRP", "GRP", true, "GRP\t AC GRP-files (Blood,DukeNukem3D,RedneckRampage...)"},
    {"HR", "HR", true, "HR\t A- Hostage Rescue, PACK.CSA"},
    {"DOMINION", "DOMINION", true, "DOMINION A- Dominion, RDF-file"},
    {"MOTORACE", "MOTORACE", false, ""},
    {"MORTYR", "MORTYR", true, "MORTYR\t AC Mortyr/Wolfschanze 1944, file MAIN.HAL"},
    {"MORTYR64", "MORTYR", true, "MORTYR\t AC Mortyr/Wolfschanze 1944, file MAIN.HAL"},
};

std::vector<StoredFile> sample_files() {
  return {{"A.BIN", pattern(8001, 1)},
          {"B.TXT", "plain text"},
          {"SUB\\C.BIN", ""},
          {"sub/D.BIN", pattern(300, 2)}};
}

class PlainFormats : public ::testing::TestWithParam<Format> {};

TEST_P(PlainFormats, ExtractsEveryFileForcedAndDetected) {
  const Format& f = GetParam();
  std::vector<StoredFile> files = sample_files();
  ScratchDir dir;
  write_file(dir / "CONT.DAT", build_plain_container(f.name, files));
  std::vector<std::vector<std::string>> modes = {{"-" + f.sw, "../cont.dat"}};
  if (f.automatic) modes.push_back({"../cont.dat"});
  int i = 0;
  for (const auto& args : modes) {
    std::string out = dir / ("out" + std::to_string(i++));
    write_file(out + "/.keep", "");
    Result r = run_kestrax(out, args);
    SCOPED_TRACE(f.name + " " + args[0]);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kHit + "\r\nA.BIN\r\nB.TXT\r\nSUB\\C.BIN\r\nsub\\D.BIN\r\n4 Files extracted.");
    EXPECT_EQ(list_files(out),
              (std::vector<std::string>{".keep", "A.BIN", "B.TXT", "SUB/C.BIN", "sub/D.BIN"}));
    for (const StoredFile& s : files) {
      std::string path = s.name;
      for (char& c : path) c = c == '\\' ? '/' : c;
      EXPECT_EQ(read_file(out + "/" + path), s.data) << s.name;
    }
  }
}

TEST_P(PlainFormats, CheckNamesTheFormat) {
  const Format& f = GetParam();
  if (!f.automatic) GTEST_SKIP() << "only forced";
  ScratchDir dir;
  write_file(dir / "C.DAT", build_plain_container(f.name, sample_files()));
  Result r = run_kestrax(dir.path(), {"/check", "c.dat"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, kHit.size() + f.check.size()), kHit + f.check);
  EXPECT_EQ(r.out.find("\r\n", kHit.size()), std::string::npos) << "no line break after CHECK";
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"C.DAT"});
}

TEST_P(PlainFormats, TruncatedDirectoryEndsWithPrematureEnd) {
  const Format& f = GetParam();
  std::string container = build_plain_container(f.name, sample_files());
  // The directory is at the end for IDPAK, DOMINION and DFGOB, after the header otherwise.
  bool directory_last = f.name == "IDPAK" || f.name == "DOMINION" || f.name == "DFGOB";
  ScratchDir dir;
  if (directory_last) {
    container.resize(container.size() - 10);
  } else {
    size_t header = f.name == "GRP" ? 16 : f.name == "HR" ? 20 : f.name == "MOTORACE" ? 4 : 32;
    container.resize(header + 5);
  }
  write_file(dir / "C.DAT", container);
  Result r = run_kestrax(dir.path(), {"-" + f.sw, "C.DAT"});
  EXPECT_EQ(r.code, 4) << f.name;
  EXPECT_NE(r.out.find("\r\n**ERROR** Premature end of file "), std::string::npos) << r.out;
}

TEST_P(PlainFormats, ForcedOnAnotherFormatIsNotRecognized) {
  const Format& f = GetParam();
  if (f.name == "MOTORACE") GTEST_SKIP() << "has no signature";
  ScratchDir dir;
  std::string other = build_plain_container(f.name == "GRP" ? "IDPAK" : "GRP", sample_files());
  write_file(dir / "C.DAT", other);
  write_file(dir / "SHORT.DAT", "PA");
  for (const char* name : {"C.DAT", "SHORT.DAT"}) {
    Result r = run_kestrax(dir.path(), {"-" + f.sw, name});
    EXPECT_EQ(r.code, 3) << f.name << " " << name;
    EXPECT_EQ(r.out, kHit + "**ERROR** File format not recognized ");
  }
}

TEST_P(PlainFormats, EmptyDirectoryExtractsNothing) {
  const Format& f = GetParam();
  ScratchDir dir;
  write_file(dir / "C.DAT", build_plain_container(f.name, {}));
  Result r = run_kestrax(dir.path(), {"-" + f.sw, "C.DAT"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHit);
}

INSTANTIATE_TEST_SUITE_P(All, PlainFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return info.param.name; });

TEST(PlainFormatRules, IdpakIgnoresAPartialEntry) {
  std::string c = build_plain_container("IDPAK", {{"ONE", "1"}, {"TWO", "22"}, {"THREE", "333"}});
  c[8] = static_cast<char>(130);  // directory length 130: two whole entries
  ScratchDir dir;
  write_file(dir / "C.PAK", c);
  Result r = run_kestrax(dir.path(), {"C.PAK"});
  EXPECT_EQ(r.out, kHit + "\r\nONE\r\nTWO\r\n2 Files extracted.");
}

TEST(PlainFormatRules, GrpTwelveCharacterNamesAndSkippedFilesKeepTheirPlace) {
  ScratchDir dir;
  write_file(
      dir / "C.GRP",
      build_plain_container("GRP", {{"TWELVECHARS1", "first"}, {"B", "second"}, {"C", "third"}}));
  write_file(dir / "B", "existing");
  Result r = run_kestrax(dir.path(), {"C.GRP"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit +
                       "\r\nTWELVECHARS1\r\nB **ERROR** Can't create file \r\nC"
                       "\r\n2 Files extracted.\r\n1 Error(s) occured.");
  EXPECT_EQ(read_file(dir / "TWELVECHARS1"), "first");
  EXPECT_EQ(read_file(dir / "B"), "existing");
  EXPECT_EQ(read_file(dir / "C"), "third");
}

TEST(PlainFormatRules, MortyrWideEntriesHoldLongNames) {
  std::string name(48, 'N');
  ScratchDir dir;
  write_file(dir / "MAIN.HAL", build_plain_container("MORTYR64", {{name, "wide"}}));
  Result r = run_kestrax(dir.path(), {"MAIN.HAL"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(dir / name), "wide");
}

TEST(PlainFormatRules, DominionSignatureIsComparedToTheLastZeroByte) {
  std::string c = build_plain_container("DOMINION", {{"A", "a"}});
  c[63] = 1;
  ScratchDir dir;
  write_file(dir / "C.RDF", c);
  EXPECT_EQ(run_kestrax(dir.path(), {"-DOMINION", "C.RDF"}).code, 3);
}

TEST(PlainFormatRules, MotoraceReadsAnyFileAsACount) {
  ScratchDir dir;
  write_file(dir / "X.BKF", "\x02\x00\x00\x00garbage");
  Result r = run_kestrax(dir.path(), {"-MOTORACE", "X.BKF"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\n**ERROR** Premature end of file ");
}

TEST(PlainFormatRules, HrShorterThanItsSignatureIsNotRecognized) {
  ScratchDir dir;
  write_file(dir / "PACK.CSA", "GEEK");
  EXPECT_EQ(run_kestrax(dir.path(), {"-HR", "PACK.CSA"}).code, 3);
}

}  // namespace
}  // namespace kestrax::test
