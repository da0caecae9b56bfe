// The readers of plain fixed-entry directories: IDPAK, DFGOB, GRP, HR, DOMINION, MOTORACE
// and MORTYR.
#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

// Every format stores these: a file of more than one copy chunk, an empty one, and names

Builder builder(const std::string& format) {
  // The lambda copies the format name because the builder is kept in a row and called later; a
  // captured reference to the temporary string made from a literal such as "IDPAK" would dangle by
  // then.
  return [format](const Files& files) { return build_plain_container(format, files); };
}

// A groupfile as Build-engine games have it: Ken Silverman's signature, and names padded
// with the given byte.
std::string build_grp(const Files& files, char padding = ' ') {
  // The signature fills bytes 0 to 11 and the count 12 to 15, so the 16-byte entries begin at 16,
  // the position the rows pass to inside_first_entry.
  Bytes b;
  b.str("KenSilverman").le32(static_cast<uint32_t>(files.size()));
  std::string data;
  for (const StoredFile& f : files) {
    // Longer names are cut to 12 characters. A name of exactly 12 gets no padding, so nothing but
    // the field's width ends it.
    std::string field = f.name.substr(0, 12);
    field.resize(12, padding);
    b.str(field).le32(static_cast<uint32_t>(f.data.size()));
    data += f.data;
  }
  // No entry stores an offset. The data must follow the directory in entry order, as a file's
  // place is 16 + 16 * count plus the sizes of the files before it.
  return b.data() + data;
}

// Cuts for the formats with their directory at the end, and for those with it in front.
const Cut kInsideLastEntry = {.label = "inside the last entry", .keep = -10, .whole = 3};
Cut inside_first_entry(int64_t directory) {
  // Five bytes of the entry remain: with a directory at 16 the container keeps 21 bytes.
  return {.label = "inside the first entry", .keep = directory + 5};
}

// Rows may share a switch and differ in their builder, as GRP and GRP_BUILD do. The latter wraps
// build_grp in a lambda because a default argument is lost when a function is stored as a callable
// of one parameter.
std::vector<FormatRow> rows() {
  return {
      {.label = "IDPAK",
       .sw = "IDPAK",
       .automatic = true,
       .list_line = "IDPAK\t A- ID-Software, PAK-files (Quake,Kingpin,HalfLife...)",
       .build = builder("IDPAK"),
       .files = kSample,
       .cuts = {kInsideSignature, kInsideLastEntry}},
      {.label = "DFGOB",
       .sw = "DFGOB",
       .automatic = true,
       .list_line = "DFGOB\t A- Dark Forces, GOB-files",
       .build = builder("DFGOB"),
       .files = kSample,
       .signature_at = 3,
       .cuts = {kInsideSignature, kInsideLastEntry}},
      {.label = "GRP",
       .sw = "GRP",
       .automatic = true,
       .list_line = "GRP\t AC GRP-files (Blood,DukeNukem3D,RedneckRampage...)",
       .build = builder("GRP"),
       .files = kSample,
       .signature_at = 11,
       .cuts = {kInsideSignature, inside_first_entry(16), kInsideLastFile}},
      {.label = "GRP_BUILD",
       .sw = "GRP",
       .automatic = true,
       .list_line = "GRP\t AC GRP-files (Blood,DukeNukem3D,RedneckRampage...)",
       .build = [](const Files& files) { return build_grp(files); },
       .files = kSample,
       .signature_at = 11,
       .cuts = {kInsideSignature, inside_first_entry(16), kInsideLastFile}},
      {.label = "HR",
       .sw = "HR",
       .automatic = true,
       .list_line = "HR\t A- Hostage Rescue, PACK.CSA",
       .build = builder("HR"),
       .files = kSample,
       .signature_at = 5,
       .cuts = {{.label = "inside the signature", .keep = 4, .tail = kNotRecognized, .code = 3},
                {.label = "after the signature, before the count", .keep = 12},
                inside_first_entry(20),
                kInsideLastFile}},
      {.label = "DOMINION",
       .sw = "DOMINION",
       .automatic = true,
       .list_line = "DOMINION A- Dominion, RDF-file",
       .build = builder("DOMINION"),
       .files = kSample,
       .signature_at = 40,
       .cuts = {{.label = "inside the header", .keep = 203, .tail = kNotRecognized, .code = 3},
                kInsideLastEntry}},
      {.label = "MOTORACE",
       .sw = "MOTORACE",
       .automatic = false,
       .list_line = "MOTORACE -- Moto Racer, BKF-files",
       .build = builder("MOTORACE"),
       .files = kSample,
       .cuts = {{.label = "inside the count", .keep = 2}, inside_first_entry(4), kInsideLastFile},
       .skip = {{Check::kWrongSignature, "has no signature"}}},
      {.label = "MORTYR",
       .sw = "MORTYR",
       .automatic = true,
       .list_line = "MORTYR\t AC Mortyr/Wolfschanze 1944, file MAIN.HAL",
       .build = builder("MORTYR"),
       .files = kSample,
       .cuts = {kInsideSignature, inside_first_entry(32), kInsideLastFile}},
      {.label = "MORTYR64",
       .sw = "MORTYR",
       .automatic = true,
       .list_line = "MORTYR\t AC Mortyr/Wolfschanze 1944, file MAIN.HAL",
       .build = builder("MORTYR64"),
       .files = kSample,
       .cuts = {kInsideSignature, inside_first_entry(32), kInsideLastFile}},
  };
}

// GoogleTest refuses duplicate parameter names, so row_name has to tell apart rows that have the
// same switch.
INSTANTIATE_TEST_SUITE_P(PlainFixedEntries, FormatChecks, ::testing::ValuesIn(rows()), row_name);

TEST(PlainFixedEntries, IdpakIgnoresAPartialEntry) {
  std::string c = build_plain_container("IDPAK", {{"ONE", "1"}, {"TWO", "22"}, {"THREE", "333"}});
  // Entries take 64 bytes, so three make a length of 192. That fits in the low byte, and changing
  // this byte alone gives 130 = 2 * 64 + 2; the two bytes left over must not count as an entry.
  c[8] = static_cast<char>(130);  // directory length 130: two whole entries
  Ran ran = run_on(c, {});
  EXPECT_EQ(ran.result.out, extraction_log({{"ONE", "1"}, {"TWO", "22"}}));
}

TEST(PlainFixedEntries, GrpTwelveCharacterNamesAndSkippedFilesKeepTheirPlace) {
  // B exists before the run and cannot be created. The reader must still move past its six bytes:
  // otherwise C would receive "secon" instead of "third".
  Ran ran = run_on(
      build_plain_container("GRP", {{"TWELVECHARS1", "first"}, {"B", "second"}, {"C", "third"}}),
      {}, {{"B", "existing"}});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nTWELVECHARS1\r\nB" + kCantCreate + "\r\nC" + summary(2, 1));
  expect_made(ran.files, {{"B", "existing"}, {"C", "third"}, {"TWELVECHARS1", "first"}});
}

TEST(PlainFixedEntries, GrpOfTheBuildEngine) {
  // Twelve characters without a terminator, an empty file between two others that keeps
  // their places, and both kinds of padding.
  const Files files = {{"TWELVECHARSX", "first"}, {"EMPTY.ART", ""}, {"A.TXT", "third"}};
  // Both paddings must give the same names, so under this signature trailing spaces are not part
  // of a name.
  for (char padding : {' ', '\0'}) {
    Ran ran = run_on(build_grp(files, padding), {});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(files));
    expect_made(ran.files, on_disk(files));
  }
  // Sizes that add up to more than the container: the files before are whole.
  std::string cut = build_grp(files);
  // The directory still gives A.TXT five bytes, but only "thi" is left of its data. The partial
  // file stays on disk and the run ends with code 4.
  cut.resize(cut.size() - 2);
  Ran short_run = run_on(cut, {"-GRP"});
  EXPECT_EQ(short_run.result.code, 4);
  EXPECT_EQ(short_run.result.out, extraction_log(files, kPrematureEnd));
  expect_made(short_run.files, {{"A.TXT", "thi"}, {"EMPTY.ART", ""}, {"TWELVECHARSX", "first"}});

  // Under the other signature a name is all of its field up to a zero byte, spaces too.
  std::string own = build_grp({{"A.TXT", "a"}});
  // The replacement is also 12 bytes long, which leaves the count and the entries where they were.
  own.replace(0, 12, "ZephyrOrbits");
  Ran spaced = run_on(own, {"-GRP"});
  EXPECT_EQ(spaced.result.code, 0);
  // Five characters and the seven spaces of build_grp's default padding make up the whole 12-byte
  // field.
  expect_made(spaced.files, {{"A.TXT       ", "a"}});
}

TEST(PlainFixedEntries, MortyrWideEntriesHoldLongNames) {
  std::string name(48, 'N');
  // Without a switch, both the format and the width of its entries have to be found from the
  // container itself.
  Ran ran = run_on(build_plain_container("MORTYR64", {{name, "wide"}}), {});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{name, "wide"}});
}

TEST(PlainFixedEntries, DominionSignatureIsComparedToTheLastZeroByte) {
  std::string c = build_plain_container("DOMINION", {{"A", "a"}});
  // Forcing the reader does not bypass its signature comparison: this one changed byte still ends
  // the run with code 3.
  c[63] = 1;
  EXPECT_EQ(run_on(c, {"-DOMINION"}).result.code, 3);
}

TEST(PlainFixedEntries, MotoraceReadsAnyFileAsACount) {
  // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
  // The first four bytes give a count of 2, and the seven behind them are too few for even one
  // entry, so no name is logged before the message.
  Ran ran = run_on(std::string("\x02\0\0\0garbage", 11), {"-MOTORACE"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + kPrematureEnd);
}

}  // namespace
}  // namespace kestrax::test
