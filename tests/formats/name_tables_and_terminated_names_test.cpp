// The readers whose names lie in name tables, end their entries or form trees: NOC, PATR2,
// SS2, TUROK2, YRF, PKR and SBPAK.
#include <gtest/gtest.h>

#include <tuple>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

// A file of more than one copy chunk, an empty one, and names with both separators; one
// name of 20 characters.
const Files kOwnSample = {{"A.BIN", pattern(8001, 1)},
                          {"TWENTY_CHARACTERS.XX", "plain text"},
                          {"SUB\\C.BIN", ""},
                          {"sub/D.BIN", pattern(300, 2)}};

uint32_t size_of(const std::string& s) {
  return static_cast<uint32_t>(s.size());
}
uint32_t count_of(const Files& files) {
  return static_cast<uint32_t>(files.size());
}
uint32_t le32_of(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
std::string data_of(const Files& files) {
  std::string data;
  for (const StoredFile& f : files) data += f.data;
  return data;
}

// "POD2", a dword that is not 0, 80 bytes, count, a dword; entries of name position, size,
// offset and 8 bytes; the name table, names in reverse order; the data.
std::string noc(const Files& files) {
  Bytes names;
  std::vector<uint32_t> at(files.size());
  for (size_t i = files.size(); i-- > 0;) {
    at[i] = size_of(names.data());
    names.str(files[i].name).zeros(1);
  }
  Bytes b;
  b.str("POD2").le32(1).zeros(80).le32(count_of(files)).le32(0);
  uint32_t offset = 96 + 20 * count_of(files) + size_of(names.data());
  for (size_t i = 0; i < files.size(); ++i) {
    b.le32(at[i]).le32(size_of(files[i].data)).le32(offset).zeros(8);
    offset += size_of(files[i].data);
  }
  return b.data() + names.data() + data_of(files);
}

// "ASCARON_ARCHIVE V0.9", 20 bytes, count (16 bits), 6 bytes; entries of offset, size, a
// dword and the name with its NUL; the data.
std::string patr2(const Files& files) {
  Bytes b;
  b.str("ASCARON_ARCHIVE V0.9").zeros(20).le16(count_of(files)).zeros(6);
  uint32_t offset = 48;
  for (const StoredFile& f : files) offset += 13 + size_of(f.name);
  for (const StoredFile& f : files) {
    b.le32(offset).le32(size_of(f.data)).le32(0x33333333).str(f.name).zeros(1);
    offset += size_of(f.data);
  }
  return b.data() + data_of(files);
}

// "BIGF" and the position P of the directory pointer; the data; entries of offset, size and
// the name with its NUL, ending at P - 8; 8 bytes; at P the directory's start.
std::string ss2(const Files& files) {
  Bytes directory;
  uint32_t offset = 8;
  for (const StoredFile& f : files) {
    directory.le32(offset).le32(size_of(f.data)).str(f.name).zeros(1);
    offset += size_of(f.data);
  }
  uint32_t start = offset;
  uint32_t pointer = start + size_of(directory.data()) + 8;
  return Bytes().str("BIGF").le32(pointer).data() + data_of(files) + directory.data() +
         Bytes().str("EIGHT...").le32(start).data();
}

// Count and the length H of the data area; entries of position in the data area and size;
// a dword; the names with their NULs; the data area, the last H bytes.
std::string turok2(const Files& files) {
  std::string data = data_of(files);
  Bytes b;
  b.le32(count_of(files)).le32(size_of(data));
  uint32_t at = 0;
  for (const StoredFile& f : files) {
    b.le32(at).le32(size_of(f.data));
    at += size_of(f.data);
  }
  b.le32(0x77777777);
  for (const StoredFile& f : files) b.str(f.name).zeros(1);
  return b.data() + data;
}

// ---- YRF ----

std::vector<std::string> components(const std::string& name) {
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '\\') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

struct YrfTree {
  std::vector<std::vector<std::string>> paths;
  std::vector<uint32_t> offsets;
  const Files& files;
};

// The entries for files [begin, end) below depth, grouping neighbours that share the next
// directory; returns how many entries the level has.
uint32_t yrf_level(const YrfTree& tree, size_t begin, size_t end, size_t depth, Bytes& out) {
  uint32_t entries = 0;
  for (size_t i = begin; i < end;) {
    const std::vector<std::string>& path = tree.paths[i];
    const std::string& name = path[depth];
    ++entries;
    if (path.size() == depth + 1) {
      out.le16(1).le16(size_of(name)).str(name).le32(size_of(tree.files[i].data));
      out.le32(tree.offsets[i]);
      ++i;
      continue;
    }
    size_t j = i;
    while (j < end && tree.paths[j].size() > depth + 1 && tree.paths[j][depth] == name) ++j;
    Bytes inner;
    uint32_t count = yrf_level(tree, i, j, depth + 1, inner);
    out.le16(0).le16(size_of(name)).str(name).le32(count).str(inner.data());
    i = j;
  }
  return entries;
}

// "YRSFW", 8 bytes, the root entry's position, 5 bytes; the data; the tree, its root a
// directory named like the first component of every name (or "data" without files).
std::string yrf(const Files& files) {
  YrfTree tree{{}, {}, files};
  uint32_t offset = 22;
  for (const StoredFile& f : files) {
    tree.paths.push_back(components(f.name));
    tree.offsets.push_back(offset);
    offset += size_of(f.data);
  }
  Bytes root;
  if (files.empty()) {
    root.le16(0).le16(4).str("data").le32(0);
  } else {
    EXPECT_EQ(yrf_level(tree, 0, files.size(), 0, root), 1u) << "one root entry";
  }
  Bytes header;
  header.str("YRSFW").zeros(8).le32(offset).zeros(5);
  return header.data() + data_of(files) + root.data();
}

// ---- PKR ----

struct PkrFile {
  std::string directory;
  std::string name;
  uint32_t type;
  std::string data;
};
constexpr uint32_t kNameWidth = 32;

// "PKR3", the directory's position P; the data; at P: 4, the counts of directory and file
// records, the directory records (name, first file record, number of them), the file
// records (name, a dword, type, offset, a dword, size). Neighbours that share a directory
// name share its record.
std::string pkr_container(const std::vector<PkrFile>& files) {
  Bytes data;
  std::vector<uint32_t> offsets;
  for (const PkrFile& f : files) {
    offsets.push_back(8 + size_of(data.data()));
    data.str(f.data);
  }
  Bytes directories, records;
  uint32_t directory_count = 0;
  for (size_t i = 0; i < files.size();) {
    size_t j = i;
    while (j < files.size() && files[j].directory == files[i].directory) ++j;
    directories.field(files[i].directory, kNameWidth).le32(static_cast<uint32_t>(i));
    directories.le32(static_cast<uint32_t>(j - i));
    ++directory_count;
    i = j;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    records.field(files[i].name, kNameWidth).le32(0x55555555).le32(files[i].type);
    records.le32(offsets[i]).le32(0x66666666).le32(size_of(files[i].data));
  }
  Bytes b;
  b.str("PKR3").le32(8 + size_of(data.data())).str(data.data());
  b.le32(4).le32(directory_count).le32(static_cast<uint32_t>(files.size()));
  return b.data() + directories.data() + records.data();
}

// The stored name and type that give an output name: the marks of BZIP2 and WavPack and of
// unknown types come off again.
PkrFile pkr_file(const StoredFile& f) {
  std::string name = f.name;
  size_t slash = name.rfind('/');
  std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  name = name.substr(directory.size());
  auto strip = [&](std::string_view end) {
    if (!name.ends_with(end)) return false;
    name.resize(name.size() - end.size());
    return true;
  };
  uint32_t type = 0xFFFFFFFE;
  if (strip(".bz2")) {
    type = 1;
  } else if (strip(".KNU")) {
    type = 7;
  } else if (strip(".wv")) {
    type = 2, name += ".wav";
  } else if (strip(".Wv")) {
    type = 2, name += ".WAV";
  }
  return {directory, name, type, f.data};
}

std::string pkr(const Files& files) {
  std::vector<PkrFile> stored;
  for (const StoredFile& f : files) stored.push_back(pkr_file(f));
  return pkr_container(stored);
}

const Files kPkrSample = {{"music/intro.wv", pattern(8001, 1)},
                          {"music/LOUD.Wv", "loud"},
                          {"data/a.dat.bz2", ""},
                          {"data/plain.txt", "plain text"},
                          {"data/odd.KNU", pattern(300, 2)}};

// ---- SBPAK ----

struct SbpakKeys {
  uint8_t data;
  uint8_t name;
};

bool is_bik(const std::string& name) {
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".bik";
}

std::string scrambled(std::string bytes, uint8_t key) {
  for (char& c : bytes) c = static_cast<char>(c ^ key);
  return bytes;
}

// The signature; a header holding count at 36 and data base E at 44; directory records of
// size, offset from E, name position (3 bytes) and 5 bytes; the name table, each name two
// bytes of its own, the name back to front and a zero, every byte XORed with the name key
// and raised by its distance to E; the data from E. Header, directory and the data of
// every file but .bik files are XORed with the data key.
std::string sbpak(const Files& files, SbpakKeys keys) {
  const uint32_t count = count_of(files);
  const uint32_t names = 52 + 16 * count;
  std::vector<std::string> plain;
  std::vector<uint32_t> positions;
  uint32_t table = 0;
  for (const StoredFile& f : files) {
    std::string p = std::string("\0\0", 2) + std::string(f.name.rbegin(), f.name.rend()) + '\0';
    positions.push_back(table);
    table += size_of(p);
    plain.push_back(p);
  }
  const uint32_t base = names + table;
  Bytes header, directory, data;
  header.str(std::string(20, '\x11')).le32(count).le32(0x22222222).le32(base).le32(0x33333333);
  std::string name_table;
  for (size_t k = 0; k < files.size(); ++k) {
    const uint32_t position = positions[k];
    directory.le32(size_of(files[k].data)).le32(size_of(data.data()));
    directory.u8(position).u8(position >> 8).u8(position >> 16).str("\x44\x44\x44\x44\x44");
    uint8_t shift = static_cast<uint8_t>(base - names - position);
    for (size_t i = 0; i < plain[k].size(); ++i) {
      uint8_t stored = static_cast<uint8_t>(static_cast<uint8_t>(plain[k][i]) - shift + i);
      name_table += static_cast<char>(stored ^ keys.name);
    }
    data.str(is_bik(files[k].name) ? files[k].data : scrambled(files[k].data, keys.data));
  }
  return std::string("SBPAK V 1.0\r\n\0\0\0", 16) + scrambled(header.data(), keys.data) +
         scrambled(directory.data(), keys.data) + name_table + data.data();
}

// Scrambled files count as encoded for VIEW's spans; .bik files are stored as they are.
Files sbpak_files(Files files) {
  for (StoredFile& f : files) f.compressed = !is_bik(f.name);
  return files;
}

const Files kSbpakSample = sbpak_files({{"A.BIN", pattern(8001, 1)},
                                        {"intro.BiK", "movie data"},
                                        {"SUB\\C.BIN", ""},
                                        {"sub/D.wav", pattern(300, 2)}});

FormatRow sbpak_row(const std::string& label, SbpakKeys keys) {
  return {.label = label,
          .sw = "SBPAK",
          .automatic = true,
          .list_line = "SBPAK\t A- Helldorado, PAK-files",
          .build = [keys](const Files& files) { return sbpak(files, keys); },
          .files = kSbpakSample,
          .signature_at = 12,
          .cuts = {{.label = "inside the header", .keep = 51, .tail = kNotRecognized, .code = 3},
                   {.label = "inside the directory", .keep = 52 + 20},
                   {.label = "inside the last file", .keep = -100, .whole = 3, .partial = true}},
          .decompress_mark = ' ',
          .unpack = [keys](std::string_view stored) -> std::optional<std::string> {
            return scrambled(std::string(stored), keys.data);
          }};
}

std::vector<FormatRow> rows() {
  const Files tree = {{"data\\A.BIN", pattern(8001, 1)},
                      {"data\\maps\\a.bsp", "plain text"},
                      {"data\\maps\\deeper\\C.BIN", ""},
                      {"data\\D.BIN", pattern(300, 2)}};
  const int64_t pkr_directory = 8 + 8001 + 4 + 10 + 300;
  return {
      {.label = "NOC",
       .sw = "NOC",
       .automatic = true,
       .list_line = "NOC\t A- Nocturne, POD-files",
       .build = noc,
       .files = kOwnSample,
       .signature_at = 3,
       .cuts = {{.label = "inside the header", .keep = 95, .tail = kNotRecognized, .code = 3},
                {.label = "inside the directory", .keep = 96 + 10},
                kInsideLastFile},
       .skip = {{Check::kTruncatedPrefix, "a name that the end cuts short is taken as it is"}}},
      {.label = "PATR2",
       .sw = "PATR2",
       .automatic = true,
       .list_line = "PATR2\t A- Patrizier 2, CPR-files",
       .build = patr2,
       .files = kOwnSample,
       .signature_at = 19,
       .cuts = {{.label = "inside the header", .keep = 47, .tail = kNotRecognized, .code = 3},
                {.label = "inside the first entry", .keep = 48 + 6},
                kInsideLastFile},
       .skip = {{Check::kTruncatedPrefix, "a name that the end cuts short is taken as it is"}}},
      {.label = "SS2",
       .sw = "SS2",
       .automatic = true,
       .list_line = "SS2\t A- Secret Service 2, CHR-/SS-files",
       .build = ss2,
       .files = kOwnSample,
       .signature_at = 1,
       .cuts = {{.label = "inside the header", .keep = 7, .tail = kNotRecognized, .code = 3},
                {.label = "inside the directory pointer", .keep = -2}}},
      {.label = "TUROK2",
       .sw = "TUROK2",
       .list_line = "TUROK2\t -- Turok 2, 11K/11C-files",
       .build = turok2,
       .files = kOwnSample,
       .cuts = {{.label = "inside the header", .keep = 5},
                {.label = "inside the first name", .keep = 12 + 8 * 4 + 3}},
       .skip = {{Check::kWrongSignature, "has no signature"},
                {Check::kTruncatedPrefix, "the data area is found from the end"}}},
      {.label = "YRF",
       .sw = "YRF",
       .automatic = true,
       .list_line = "YRF\t A- Yager, YRF-files",
       .build = yrf,
       .files = tree,
       .signature_at = 4,
       .cuts = {{.label = "inside the header", .keep = 21, .tail = kNotRecognized, .code = 3},
                {.label = "inside the root entry", .keep = 22 + 8001 + 10 + 300 + 3},
                {.label = "inside the last entry", .keep = -3, .whole = 3}}},
      {.label = "PKR",
       .sw = "PKR",
       .automatic = true,
       .list_line = "PKR\t A- X2-Wolverine/Spiderman/PRO-BMX, PKR-files (BZIP2+WAVPACK reqd.)",
       .build = pkr,
       .files = kPkrSample,
       .signature_at = 2,
       .cuts = {{.label = "inside the header", .keep = 7, .tail = kNotRecognized, .code = 3},
                {.label = "inside the directory's head",
                 .keep = pkr_directory + 11,
                 .tail = kNotRecognized,
                 .code = 3},
                {.label = "too short for the records' fields",
                 .keep = pkr_directory + 12 + 8 * 2 + 20 * 5 - 1}},
       .skip = {{Check::kTruncatedPrefix,
                 "the name width follows from the container's size: a cut container is read "
                 "with other fields"}}},
      sbpak_row("SBPAK", {0x5A, 0xC3}),
      sbpak_row("SBPAK_OTHER_KEYS", {0xA7, 0x01}),
  };
}

INSTANTIATE_TEST_SUITE_P(NameTablesAndTerminatedNames, FormatChecks, ::testing::ValuesIn(rows()),
                         row_name);

const Files kTwo = {{"ONE.BIN", "first"}, {"TWO.BIN", "second"}};

void expect_extracted(const std::string& container, const std::string& sw, const Files& files) {
  Ran ran = run_on(container, {sw});
  EXPECT_EQ(ran.result.code, 0) << sw;
  EXPECT_EQ(ran.result.out, extraction_log(files)) << sw;
  expect_made(ran.files, on_disk(files));
}

void expect_ended(const std::string& container, const std::string& sw, const std::string& tail,
                  int code) {
  Ran ran = run_on(container, {sw});
  EXPECT_EQ(ran.result.code, code) << sw;
  EXPECT_EQ(ran.result.out, kHit + tail) << sw;
  EXPECT_TRUE(ran.files.empty()) << sw;
}

TEST(NameTablesAndTerminatedNames, NocNeedsAValueAtFour) {
  std::string c = noc(kTwo);
  c[4] = 0;
  expect_ended(c, "/NOC", kNotRecognized, 3);
}

TEST(NameTablesAndTerminatedNames, NocNameRunsToTheEndOfTheContainer) {
  // The name table ends the container, its last name without a NUL: the name is what the
  // lenient read found.
  std::string c = Bytes()
                      .str("POD2")
                      .le32(1)
                      .zeros(80)
                      .le32(1)
                      .le32(0)
                      .le32(3)
                      .le32(3)
                      .le32(116)
                      .zeros(8)
                      .data();
  c += "abcLAST";
  expect_extracted(c, "/NOC", {{"LAST", "abc"}});
}

TEST(NameTablesAndTerminatedNames, Ss2NameWithoutNulEndsAtTheDirectoryEnd) {
  // The last name fills the directory without a terminator. It is looked for in as many
  // bytes as lie between its entry's start and the directory's end, so the 8 bytes before
  // the pointer end it, not the pointer.
  std::string c = Bytes()
                      .str("BIGF")
                      .le32(8 + 3 + 16 + 8)
                      .str("xyz")
                      .le32(8)
                      .le32(3)
                      .str("NONUL.BI")
                      .str("ABCDEFGH")
                      .le32(11)
                      .data();
  expect_extracted(c, "/SS2", {{"NONUL.BIABCDEFGH", "xyz"}});
}

TEST(NameTablesAndTerminatedNames, Turok2LastNameCloseToTheEnd) {
  // Files of no bytes: the names end the container, far less than 64 bytes after the last
  // one begins.
  const Files empty = {{"A.BIN", ""}, {"B.BIN", ""}};
  expect_extracted(turok2(empty), "/TUROK2", empty);
}

TEST(NameTablesAndTerminatedNames, Turok2DataAreaCountsFromTheEnd) {
  // 900 bytes, H = 400: data position 100 is container offset 600.
  std::string c = Bytes().le32(1).le32(400).le32(100).le32(5).le32(0).str("T.BIN").zeros(1).data();
  c += std::string(600 - c.size(), '-') + "fives" + std::string(295, '+');
  ASSERT_EQ(c.size(), 900u);
  expect_extracted(c, "/TUROK2", {{"T.BIN", "fives"}});
}

TEST(NameTablesAndTerminatedNames, YrfRootFileAndEmptyDirectories) {
  // A root entry that is a file is extracted alone.
  std::string file = Bytes().str("YRSFW").zeros(8).le32(22).zeros(5).data();
  file += Bytes().le16(1).le16(5).str("R.BIN").le32(4).le32(39).str("root").data();
  expect_extracted(file, "/YRF", {{"R.BIN", "root"}});

  // An empty directory is left at once; the walk goes on with its neighbour.
  std::string tree = Bytes().str("YRSFW").zeros(8).le32(22).zeros(5).data();
  tree += Bytes().le16(0).le16(4).str("data").le32(2).data();
  tree += Bytes().le16(0).le16(5).str("empty").le32(0).data();
  tree += Bytes().le16(7).le16(5).str("F.BIN").le32(3).le32(0).data();
  expect_extracted(tree, "/YRF", {{"data\\F.BIN", "YRS"}});
}

TEST(NameTablesAndTerminatedNames, PkrOutputNames) {
  const std::tuple<std::string, uint32_t, std::string> kCases[] = {
      {"intro.wav", 2, "intro.wv"}, {"X.WAV", 2, "X.Wv"},      {"song.ogg", 2, "song.ogg.wv"},
      {"wav", 2, "wav.wv"},         {"a.dat", 1, "a.dat.bz2"}, {"b.bin", 0xFFFFFFFE, "b.bin"},
      {"c.bin", 0, "c.bin.KNU"},    {"d.bin", 3, "d.bin.KNU"}};
  for (const auto& [stored, type, output] : kCases) {
    std::string c = pkr_container({{"dir/", stored, type, "bytes"}});
    expect_extracted(c, "/PKR", {{"dir/" + output, "bytes"}});
  }
}

TEST(NameTablesAndTerminatedNames, PkrNameWidthFromTheContainerSize) {
  // D = 1, F = 2, P = 100 and 256 bytes: the name fields are 32 bytes wide.
  std::vector<PkrFile> files = {{"d/", "x", 0xFFFFFFFE, std::string(46, 'x')},
                                {"d/", "y", 0xFFFFFFFE, std::string(46, 'y')}};
  std::string c = pkr_container(files);
  ASSERT_EQ(c.size(), 256u);
  ASSERT_EQ(c.substr(4, 4), Bytes().le32(100).data());
  expect_extracted(c, "/PKR", {{"d/x", files[0].data}, {"d/y", files[1].data}});
}

TEST(NameTablesAndTerminatedNames, PkrDirectoryWithoutFileRecords) {
  // F = 0: the only directory record ends the container, 12 bytes short of a file record.
  std::string c = Bytes().str("PKR3").le32(8).le32(4).le32(1).le32(0).field("empty/", 32).data();
  c += Bytes().le32(0).le32(0).data();
  Ran ran = run_on(c, {"/PKR"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, kHit);
}

TEST(NameTablesAndTerminatedNames, PkrDirectoriesSharingFileRecords) {
  // Two directories list the same two file records: more than the container holds.
  std::string c = Bytes().str("PKR3").le32(8).le32(4).le32(2).le32(2).data();
  c += Bytes().field("a/", 32).le32(0).le32(2).field("b/", 32).le32(0).le32(2).data();
  c += Bytes().field("x", 32).le32(0).le32(0xFFFFFFFE).le32(0).le32(0).le32(0).data();
  c += Bytes().field("y", 32).le32(0).le32(0xFFFFFFFE).le32(0).le32(0).le32(0).data();
  Ran ran = run_on(c, {"/PKR"});
  EXPECT_EQ(ran.result.code, 3);
  const Files first = {{"a/x", ""}, {"a/y", ""}};
  EXPECT_EQ(ran.result.out, kHit + echoes(first) + kObjectionable + summary(2));
  expect_made(ran.files, on_disk(first));
}

TEST(NameTablesAndTerminatedNames, PkrDirectoryListingRecordsPastTheEnd) {
  // F = 1, but the directory lists 2: the second record lies past the end of the container.
  std::string c = Bytes().str("PKR3").le32(11).str("abc").le32(4).le32(1).le32(1).data();
  c += Bytes().field("d/", 32).le32(0).le32(2).data();
  c += Bytes().field("x", 32).le32(0).le32(0xFFFFFFFE).le32(8).le32(0).le32(3).data();
  Ran ran = run_on(c, {"/PKR"});
  EXPECT_EQ(ran.result.code, 4);
  const Files first = {{"d/x", "abc"}};
  EXPECT_EQ(ran.result.out, kHit + echoes(first) + kPrematureEnd + summary(1));
  expect_made(ran.files, on_disk(first));
}

TEST(NameTablesAndTerminatedNames, SbpakKeysThatCannotBeFound) {
  // The top bytes of count and data base disagree: no data key makes both 0.
  std::string c = sbpak(kTwo, {0x5A, 0xC3});
  c[47] = static_cast<char>(c[47] ^ 1);
  expect_ended(c, "/SBPAK", kObjectionable, 3);

  // A name that begins where the name table ends: no name constant makes it end inside.
  std::string outside = sbpak(kTwo, {0x5A, 0xC3});
  const uint32_t table = (le32_of(outside, 44) ^ 0x5A5A5A5A) - (52 + 16 * 2);
  for (int i = 0; i < 3; ++i) outside[52 + 8 + i] = static_cast<char>((table >> (8 * i)) ^ 0x5A);
  expect_ended(outside, "/SBPAK", kObjectionable, 3);
}

}  // namespace
}  // namespace kestrax::test
