// The readers whose directories give only one of a file's two numbers: OUTWARS, STHE, SC2K
// and POSTAL give positions (a file ends where the next begins), OFP, VBF and STOLBCB give
// sizes (the files lie back to back).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"
#include "support/pbo_lzss_encoder.h"

namespace kestrax::test {
namespace {

std::string data_of(const Files& files) {
  std::string data;
  for (const StoredFile& f : files) data += f.data;
  return data;
}

// The count of entries, then entries of an offset and a name field; a last entry gives
// the end of the data.
std::string offset_entries(const Files& files, size_t entry_size) {
  Bytes b;
  b.le32(u32(files.size() + 1));
  uint32_t offset = u32(4 + entry_size * (files.size() + 1));
  for (const StoredFile& f : files) {
    b.le32(offset).field(f.name, entry_size - 4);
    offset += u32(f.data.size());
  }
  b.le32(offset).field("END OF DATA", entry_size - 4);
  return b.str(data_of(files)).data();
}

std::string outwars(const Files& files) {
  return offset_entries(files, 44);
}

std::string sthe(const Files& files) {
  return offset_entries(files, 68);
}

// Entries of a 12-byte name and an offset, until one that begins with 0xFF 0xFF (the rest
// of that entry is anything).
std::string sc2k(const Files& files) {
  Bytes b;
  uint32_t offset = u32(16 * (files.size() + 1));
  for (const StoredFile& f : files) {
    b.field(f.name, 12).le32(offset);
    offset += u32(f.data.size());
  }
  b.u8(0xFF).u8(0xFF).str("not a file").le32(0x1234);
  return b.str(data_of(files)).data();
}

std::string postal(const Files& files) {
  size_t directory = 10;
  for (const StoredFile& f : files) directory += f.name.size() + 5;
  Bytes b;
  b.str("SAK ").u8(1).zeros(3).le16(u32(files.size()));
  uint32_t offset = u32(directory);
  for (const StoredFile& f : files) {
    b.str(f.name).u8(0).le32(offset);
    offset += u32(f.data.size());
  }
  return b.str(data_of(files)).data();
}

// Entries of a name and five values, the fifth the size; an entry without a name ends them.
std::string ofp(const Files& files) {
  Bytes b;
  for (const StoredFile& f : files) {
    b.str(f.name).u8(0).str("Cprs").le32(u32(f.data.size()) + 7).le32(0).le32(0x3A2B1C0D);
    b.le32(u32(f.data.size()));
  }
  b.u8(0).str("Vers").le32(1).le32(2).le32(3).le32(4);
  return b.str(data_of(files)).data();
}

// ---- PBO files as the games' tools write them ----

constexpr uint32_t kPboCompressed = 0x43707273;  // "srpC" in the file

// A compressed file's stored bytes: the stream and the sum of its plain bytes.
std::string pbo_packed(const std::string& plain) {
  return Bytes().str(pbo_lzss_encode(plain)).le32(pbo_sum(plain)).data();
}

// The header entry (no name, "sreV") and its strings up to an empty key, entries of a name,
// the packing method, the original size, a reserved field, a time and the data size, an
// entry of 21 zero bytes, the data, and the trailer of a zero byte and a 20-byte SHA-1.
// Compressed files are LZSS with their checksum; stored ones give an original size of 0.
// VIEW's lines go to view.
// The header entry's strings: each text with its zero byte, then the empty key.
std::string pbo_strings(const std::vector<std::string>& texts) {
  std::string strings;
  for (const std::string& t : texts) strings += t + '\0';
  return strings + '\0';
}

std::string pbo(const Files& files, std::string* view = nullptr,
                const std::vector<std::string>& strings = {"prefix", "x\\y", "product", "OFP"}) {
  Bytes b;
  b.u8(0).str("sreV").zeros(16).str(pbo_strings(strings));
  std::string data;
  struct Span {
    char mark;
    uint32_t at, size;
    std::string name;
  };
  std::vector<Span> spans;
  for (const StoredFile& f : files) {
    std::string stored = f.compressed ? pbo_packed(f.data) : f.data;
    if (f.compressed && stored.size() == f.data.size()) {
      throw std::invalid_argument("a compressed PBO file of its own size reads as stored");
    }
    b.str(f.name).u8(0).le32(f.compressed ? kPboCompressed : 0);
    b.le32(f.compressed ? u32(f.data.size()) : 0).le32(0).le32(0x3C5A1F00).le32(u32(stored.size()));
    spans.push_back({f.compressed ? 'L' : ' ', u32(data.size()), u32(stored.size()), f.name});
    data += stored;
  }
  b.zeros(21);
  if (view) {
    for (const Span& s : spans) *view += view_line(s.mark, u32(b.size()) + s.at, s.size, s.name);
  }
  return b.str(data).u8(0).str(pattern(20, 77)).data();
}

std::string vbf(const Files& files) {
  Bytes directory;
  for (const StoredFile& f : files) directory.str(f.name).u8(0).le32(u32(f.data.size()));
  Bytes b;
  b.str("VXBG").le32(u32(directory.size())).str(directory);
  return b.str(data_of(files)).data();
}

std::string pad2048(std::string bytes) {
  bytes.resize((bytes.size() + 2047) / 2048 * 2048, '\0');
  return bytes;
}

// The count, the sizes, the counted names; each file at a multiple of 2048.
std::string stolbcb(const Files& files) {
  Bytes b;
  b.le32(u32(files.size()));
  for (const StoredFile& f : files) b.le32(u32(f.data.size()));
  for (const StoredFile& f : files) b.u8(u32(f.name.size())).str(f.name);
  std::string container = b.data();
  for (size_t i = 0; i < files.size(); ++i) {
    container = pad2048(container) + files[i].data;
  }
  return container;
}

// Cut inside the data of the file before the last.
Cut inside_next_to_last(const Files& files) {
  return {.label = "inside the next to last file",
          .keep = -static_cast<int64_t>(files.back().data.size() + 3),
          .whole = files.size() - 2,
          .partial = true};
}

const Files kOffsetFiles = {
    {"DATA\\UNITS.FF", pattern(9000, 1)}, {"EMPTY.TXT", ""}, {"LAST.BIN", "the end"}};
// Names that fill their fields, without a zero byte.
const std::string kOutwarsFull = std::string(36, 'o') + ".BIN";
const std::string kSthePath = std::string(60, 's') + ".TXT";

const Files kSc2kFiles = {
    {"CITY.SC2", pattern(100, 2)}, {"TWELVECH.ARS", pattern(9000, 3)}, {"LAST", "last"}};
const Files kPostalFiles = {
    {"res/pal.sak", pattern(200, 4)}, {"b.bmp", pattern(8500, 5)}, {"c.wav", "c"}};
const Files kOfpFiles = {
    {"data\\tex.paa", pattern(100, 6)}, {"empty.sqs", ""}, {"config.cpp", pattern(9000, 7)}};
// Compressed files that reach back across the pieces the reader reads, and the last one
// compressed, so that a cut in it ends a stream early.
const Files kPboFiles = {
    {"data\\tex.paa", pattern(100, 6)},
    {"scripts\\init.sqs", std::string(500, ' ') + "hint \"hello\";", true},
    {"empty.sqs", ""},
    {"config.cpp", pattern(3000, 7) + std::string(9000, 'c') + pattern(3000, 7), true},
    {"stored.bin", pattern(9000, 8)},
    {"mission.sqm", std::string(2000, 'm') + pattern(400, 9), true}};
const Files kVbfFiles = {
    {"scripts/intro.lua", pattern(300, 8)}, {"EMPTY", ""}, {"music.ogg", pattern(8100, 9)}};
const Files kStolbcbFiles = {
    {"A.TGA", pattern(10, 10)}, {"B.WAV", pattern(3000, 11)}, {"C.TXT", "third"}};

std::vector<FormatRow> rows() {
  const std::map<Check, std::string> no_signature = {{Check::kWrongSignature, "has no signature"}};
  return {
      {.label = "OUTWARS",
       .sw = "OUTWARS",
       .list_line = "OUTWARS\t -- Outwars, FF-files",
       .build = outwars,
       .files = {kOffsetFiles[0], {kOutwarsFull, "full"}, kOffsetFiles[1], kOffsetFiles[2]},
       .cuts = {{.label = "inside the count", .keep = 3},
                // Every file's data follows the directory.
                {.label = "inside the directory", .keep = 100, .partial = true},
                {.label = "inside the last file", .keep = -3, .whole = 3, .partial = true}},
       .skip = no_signature},
      {.label = "STHE",
       .sw = "STHE",
       .list_line = "STHE\t -- Star Trek Hidden Evil, FF-files",
       .build = sthe,
       .files = {kOffsetFiles[0], {kSthePath, "full"}, kOffsetFiles[1], kOffsetFiles[2]},
       .cuts = {{.label = "inside the count", .keep = 3},
                {.label = "inside the last file", .keep = -3, .whole = 3, .partial = true}},
       .skip = no_signature},
      {.label = "SC2K",
       .sw = "SC2K",
       .list_line = "SC2K\t -- Sim City 2000, SC2000.DAT",
       .build = sc2k,
       .files = kSc2kFiles,
       // The last file runs to the end of the container, however long that is.
       .cuts = {{.label = "inside the first entries", .keep = 20}, inside_next_to_last(kSc2kFiles)},
       .skip = {{Check::kWrongSignature, "has no signature"},
                {Check::kEmpty, "its first entry is a file even where it ends the directory"}}},
      {.label = "POSTAL",
       .sw = "POSTAL",
       .automatic = true,
       .list_line = "POSTAL\t A- Postal, SAK-files (not complete)",
       .build = postal,
       .files = kPostalFiles,
       .signature_at = 4,
       .cuts = {{.label = "inside the signature", .keep = 5, .tail = kNotRecognized, .code = 3},
                {.label = "inside the first entry", .keep = 13},
                inside_next_to_last(kPostalFiles)}},
      {.label = "OFP",
       .sw = "OFP",
       .list_line = "OFP\t -- Operation Flashpoint, PBO-files",
       .build = ofp,
       .files = kOfpFiles,
       .cuts = {{.label = "inside the first entry", .keep = 20},
                {.label = "inside the last file", .keep = -5, .whole = 2, .partial = true}},
       .skip = no_signature},
      {.label = "OFP_PBO",
       .sw = "OFP",
       .list_line = "OFP\t -- Operation Flashpoint, PBO-files",
       .build = [](const Files& files) { return pbo(files); },
       .files = kPboFiles,
       .cuts = {{.label = "inside the header strings", .keep = 30},
                {.label = "inside the last file", .keep = -26, .whole = 5, .partial = true}},
       .view =
           [](const Files& files) {
             std::string view;
             pbo(files, &view);
             return view;
           },
       .skip = no_signature},
      {.label = "VBF",
       .sw = "VBF",
       .automatic = true,
       .list_line = "VBF\t A- Chronicles of Mystery: The Scorpio Ritual, VBF-files",
       .build = vbf,
       .files = kVbfFiles,
       .cuts = {{.label = "inside the signature", .keep = 5, .tail = kNotRecognized, .code = 3},
                {.label = "inside the first entry", .keep = 12},
                {.label = "inside the last file", .keep = -5, .whole = 2, .partial = true}},
       .skip = {{Check::kEmpty, "its directory always holds a first entry"}}},
      {.label = "STOLBCB",
       .sw = "STOLBCB",
       .list_line = "STOLBCB\t -- Stolen, BCB-files",
       .build = stolbcb,
       .files = kStolbcbFiles,
       .cuts = {{.label = "inside the count", .keep = 2},
                {.label = "inside the names", .keep = 4 + 12 + 8},
                {.label = "inside the last file", .keep = -2, .whole = 2, .partial = true}},
       .skip = {{Check::kWrongSignature, "has no signature"},
                {Check::kExistingOutput, "ends the run with its own message (a test of its own)"}}},
  };
}

INSTANTIATE_TEST_SUITE_P(ImpliedSizesOrPositions, FormatChecks, ::testing::ValuesIn(rows()),
                         row_name);

// ---- rules of single formats ----

TEST(ImpliedSizesOrPositions, EntryCounts) {
  const Files two = {{"A", "first"}, {"B", "second"}};
  // OUTWARS counts with 16 bits; STHE with all 32 would look for 65538 files.
  std::string container = outwars(two);
  container[2] = 1;
  Ran ran = run_on(container, {"/OUTWARS"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(two));
  expect_made(ran.files, on_disk(two));
  // A count of 0 has no final entry to leave out: nothing is extracted.
  for (std::string sw : {"OUTWARS", "STHE"}) {
    Ran none = run_on(Bytes().le32(0).data(), {"/" + sw});
    EXPECT_EQ(none.result.code, 0) << sw;
    EXPECT_EQ(none.result.out, kHit) << sw;
  }
}

TEST(ImpliedSizesOrPositions, AnOffsetBelowTheLastMakesTheSizeWrap) {
  // The first file's end is taken from the second entry as stored: below its start, the
  // size wraps and the copy runs to the end of the container.
  Bytes b;
  b.le32(3).le32(200).field("A", 40).le32(100).field("B", 40).le32(210).field("", 40);
  std::string container = b.zeros(250 - b.size()).data();
  Ran ran = run_on(container, {"/OUTWARS"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nA" + kPrematureEnd + summary(1));
  expect_made(ran.files, {{"A", container.substr(200)}});
}

TEST(ImpliedSizesOrPositions, VbfReadsAFirstEntryWhateverTheDirectoryLength) {
  const Files one = {{"ONLY.TXT", "only"}};
  std::string container = vbf(one);
  container.replace(4, 4, std::string(4, '\0'));
  // With a length of 0 the data area begins at the first entry, which is still read.
  Ran ran = run_on(container, {"/VBF"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{"ONLY.TXT", container.substr(8, 4)}});
}

TEST(ImpliedSizesOrPositions, OfpEntryWithoutANameNeedsNoFields) {
  // The entry that ends the directory is cut after its zero byte: its fields are not
  // needed, and the data begins where they would end.
  const Files empty = {{"a.txt", ""}, {"b.txt", ""}};
  Ran ran = run_on(cut_to(ofp(empty), -20), {"/OFP"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(empty));
  expect_made(ran.files, on_disk(empty));
  // A file with data then finds the container ending where its data should be.
  Ran cut = run_on(cut_to(ofp({{"a.txt", "x"}}), -21), {"/OFP"});
  EXPECT_EQ(cut.result.code, 4);
  EXPECT_EQ(cut.result.out, extraction_log({{"a.txt", ""}}, kPrematureEnd));
  expect_made(cut.files, {{"a.txt", ""}});
  // A directory of nothing but that zero byte holds no file.
  Ran alone = run_on(std::string(1, '\0'), {"/OFP"});
  EXPECT_EQ(alone.result.code, 0);
  EXPECT_EQ(alone.result.out, kHit);
}

TEST(ImpliedSizesOrPositions, StolbcbEndsAtAFileThatExists) {
  const Files existing = {{"B.WAV", "made before"}};
  Ran ran = run_on(stolbcb(kStolbcbFiles), {"/STOLBCB"}, existing);
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + echoes({kStolbcbFiles[0], kStolbcbFiles[1]}) + kCantCreate +
                                kPrematureEnd + summary(1, 1));
  expect_made(ran.files, on_disk({kStolbcbFiles[0], existing[0]}));
}

// A stored name of n characters in components the host can create.
std::string long_name(size_t n) {
  std::string name;
  while (name.size() + 201 < n) name += std::string(200, 'd') + "/";
  return name + std::string(n - name.size(), 'f');
}

TEST(ImpliedSizesOrPositions, NamesAsLongAsEachWindowHolds) {
  struct Limit {
    const char* sw;
    std::function<std::string(const Files&)> build;
    size_t longest;
  };
  const Limit limits[] = {{"POSTAL", postal, 523}, {"OFP", ofp, 260}, {"VBF", vbf, 259}};
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.sw);
    const Files fits = {{long_name(limit.longest), "fits"}};
    Ran ran = run_on(limit.build(fits), {std::string("/") + limit.sw});
    EXPECT_EQ(ran.result.code, 0);
    expect_made(ran.files, on_disk(fits));
    Ran longer = run_on(limit.build({{long_name(limit.longest + 1), "too long"}}),
                        {std::string("/") + limit.sw});
    EXPECT_EQ(longer.result.code, 3);
    EXPECT_EQ(longer.result.out, kHit + kObjectionable);
    EXPECT_TRUE(longer.files.empty());
  }
}

}  // namespace
}  // namespace kestrax::test

namespace kestrax::test {
namespace {

// ---- PBO files ----

// Where the entry of a file ends in a PBO: its five fields follow the name and its zero.
size_t pbo_fields(const std::string& container, const std::string& name) {
  size_t at = container.find(name + '\0');
  if (at == std::string::npos) throw std::invalid_argument("no " + name);
  return at + name.size() + 1;
}

void set_le32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(ImpliedSizesOrPositions, PboFilesCopiedAsTheyAre) {
  const Files files = {{"same.bin", "compressed, but no smaller"}, {"zero.bin", "packing 0"}};
  std::string container = pbo(files);
  // "srpC" with the original size equal to the data size, and packing 0 with another
  // original size: both are stored.
  size_t same = pbo_fields(container, "same.bin");
  set_le32(container, same, kPboCompressed);
  set_le32(container, same + 4, u32(files[0].data.size()));
  set_le32(container, pbo_fields(container, "zero.bin") + 4, 1000);
  Ran ran = run_on(container, {"/OFP"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));
}

TEST(ImpliedSizesOrPositions, PboChecksums) {
  const std::string plain = std::string(300, 'p') + "\x80\xFF high bytes";
  const Files files = {{"a.sqs", plain, true}, {"b.txt", "after"}};
  const std::string stream = pbo_lzss_encode(plain);
  ASSERT_NE(pbo_sum(plain), pbo_signed_sum(plain));
  // Some tools sum the bytes as signed numbers.
  std::string container = pbo(files);
  size_t sum_at = container.find(stream) + stream.size();
  set_le32(container, sum_at, pbo_signed_sum(plain));
  Ran signed_sum = run_on(container, {"/OFP"});
  EXPECT_EQ(signed_sum.result.code, 0);
  expect_made(signed_sum.files, on_disk(files));

  // Any other sum: the bytes decoded are kept, and the run ends there.
  set_le32(container, sum_at, pbo_sum(plain) + 1);
  Ran wrong = run_on(container, {"/OFP"});
  EXPECT_EQ(wrong.result.code, 5);
  EXPECT_EQ(wrong.result.out, kHit + "\r\na.sqs" + kDecompressionError + summary(1));
  expect_made(wrong.files, {{"a.sqs", plain}});

  // A stream that gives fewer bytes than the original size leaves no room for its sum.
  std::string longer = pbo(files);
  set_le32(longer, pbo_fields(longer, "a.sqs") + 4, u32(plain.size() + 10));
  Ran short_stream = run_on(longer, {"/OFP"});
  EXPECT_EQ(short_stream.result.code, 5);
  EXPECT_EQ(short_stream.result.out, kHit + "\r\na.sqs" + kDecompressionError + summary(1));
  expect_made(short_stream.files, {{"a.sqs", plain}});
}

TEST(ImpliedSizesOrPositions, PboHeaderEntryOnlyFirst) {
  const Files files = {{"a.txt", "first"}, {"b.txt", "second"}};
  // The strings are as long as they are, not bound by the window of a name.
  const std::vector<std::string> strings = {"prefix", std::string(1000, 'q'), "version", "1.96"};
  std::string container = pbo(files, nullptr, strings);
  // An entry without a name ends the directory wherever it stands after the first, even
  // with the header entry's method.
  size_t end = pbo_fields(container, "b.txt") + 20;
  set_le32(container, end + 1, 0x56657273);
  Ran ran = run_on(container, {"/OFP"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));
  // Without the header entry the first entry without a name is the end, as it always was.
  Ran none = run_on(container.substr(21 + pbo_strings(strings).size()), {"/OFP"});
  EXPECT_EQ(none.result.code, 0);
  expect_made(none.files, on_disk(files));
}

TEST(ImpliedSizesOrPositions, BackToBackDataPastFourGiB) {
  // The first file is not created, and its size puts the next file's data past 4 GiB:
  // an empty file there needs no data, and one with data is created before the copy
  // finds the container ending.
  struct Case {
    const char* sw;
    std::function<std::string(const Files&)> build;
    size_t size_after_name;  // where the size lies behind the first name's zero byte
  };
  const Case cases[] = {{"OFP", ofp, 16}, {"VBF", vbf, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw);
    for (const std::string& second : {std::string(), std::string("data")}) {
      const Files files = {{"A", "a"}, {"B", second}, {"C", "c"}};
      std::string container = c.build(files);
      set_le32(container, pbo_fields(container, "A") + c.size_after_name, 0xFFFFFFFF);
      Ran ran = run_on(container, {"/" + std::string(c.sw)}, {{"A", "made before"}});
      EXPECT_EQ(ran.result.code, 4);
      if (second.empty()) {
        EXPECT_EQ(ran.result.out,
                  kHit + "\r\nA" + kCantCreate + "\r\nB\r\nC" + kPrematureEnd + summary(2, 1));
      } else {
        EXPECT_EQ(ran.result.out,
                  kHit + "\r\nA" + kCantCreate + "\r\nB" + kPrematureEnd + summary(1, 1));
      }
    }
  }
}

TEST(ImpliedSizesOrPositions, PboDataPastFourGiB) {
  // A file of nearly 4 GiB, not extracted, puts the files behind it past 4 GiB: a compressed
  // one and a stored one.
  constexpr uint32_t kHuge = 0xFFFFFF00;
  const Files files = {{"a.txt", pattern(1000, 1)},
                       {"huge.bin", ""},
                       {"far.sqs", std::string(3000, 'f') + pattern(200, 2), true},
                       {"last.txt", "last"}};
  std::string container = pbo(files);
  set_le32(container, pbo_fields(container, "huge.bin") + 16, kHuge);
  const size_t hole = container.find(files[0].data) + files[0].data.size();
  ASSERT_GT(hole + uint64_t{kHuge}, uint64_t{1} << 32);
  ScratchDir dir;
  if (!write_sparse(dir / "BIG.PBO", container.substr(0, hole), hole + uint64_t{kHuge},
                    container.substr(hole))) {
    GTEST_SKIP() << "the file system refuses sparse files";
  }
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  Result r = run_kestrax(out, {"--exclude=huge.bin", "/OFP", "../BIG.PBO"});
  const Files extracted = {files[0], files[2], files[3]};
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, extraction_log(extracted));
  Made made;
  for (const std::string& name : list_files(out))
    made.emplace_back(name, read_file(out + "/" + name));
  expect_made(made, on_disk(extracted));
}

}  // namespace
}  // namespace kestrax::test
