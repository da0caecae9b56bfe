// The readers of containers with compressed entries: PFF, SLAK, SMA, NVPAK, PKPAK and WRS.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/e2e.h"
#include "support/family.h"
#include "support/lzss_encoder.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

std::string zlib_stored(const StoredFile& f) {
  return f.compressed ? zlib_compress(f.data) : f.data;
}

// Compressed and stored files side by side, one of them larger than a copy chunk.
const Files kMixed = {{"A.BIN", pattern(9000, 1), true},
                      {"B.TXT", "stored as it is"},
                      {"SUB\\C.BIN", "", true},
                      {"sub/D.BIN", std::string(12000, 'd'), true},
                      {"E.TXT", ""}};
const Files kStored = {{"A.BIN", pattern(8001, 2)}, {"SUB\\B.TXT", ""}, {"sub/C", pattern(300, 3)}};
// An entry whose sizes are both 0 has no file: these containers store no empty ones.
const Files kPakStored = {
    {"A.BIN", pattern(8001, 2)}, {"SUB\\B.TXT", "b"}, {"sub/C", pattern(300, 3)}};

// ---- PFF: a directory of records; compressed files carry a "BFC1" head ----

struct PffLayout {
  char version;
  uint32_t record_size;
};

// A record without a file follows the first file's.
std::string pff(const Files& files, PffLayout layout) {
  const uint32_t directory = 20;
  const uint32_t records = u32(files.size() + (files.empty() ? 0 : 1));
  Bytes head, data;
  head.le32(20).str("PFF").u8(static_cast<uint8_t>(layout.version)).le16(records).le16(0);
  head.le32(layout.record_size).le32(directory);
  const uint32_t data_at = directory + layout.record_size * records;
  auto record = [&](uint32_t kind, uint32_t offset, uint32_t size, std::string_view name) {
    head.le32(kind).le32(offset).le32(size).le32(0x12345678).field(name, 16);
    head.zeros(layout.record_size - 32);
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const StoredFile& f = files[i];
    std::string stored = f.data;
    if (f.compressed) {
      stored = Bytes().str("BFC1").le32(u32(f.data.size())).str(zlib_compress(f.data)).data();
    }
    record(0, data_at + u32(data.size()), u32(stored.size()), f.name);
    if (i == 0) record(1, data_at, 5, "DELETED");
    data.str(stored);
  }
  return head.str(data).data();
}

// ---- SLAK: records, a name table, then the data ----

std::string slak(const Files& files) {
  const uint32_t directory = 44;
  std::string names;
  Bytes records, data;
  const uint32_t names_at = directory + 40 * u32(files.size());
  size_t names_size = 0;
  for (size_t i = 0; i < files.size(); ++i) names_size += files[i].name.size() + 2;
  const uint32_t data_at = names_at + u32(names_size);
  for (size_t i = 0; i < files.size(); ++i) {
    const StoredFile& f = files[i];
    std::string stored = zlib_stored(f);
    // Names may begin with separators that are not part of the output name; stored files
    // have a method other than 1, whichever.
    uint32_t method = f.compressed ? 1 : (i % 2 == 0 ? 0 : 2);
    records.le32(u32(names.size())).zeros(12).le32(u32(stored.size())).le32(0);
    records.le32(data_at + u32(data.size())).le32(0).le32(method).le32(0);
    names += std::string(i % 2 == 0 ? "\\" : "/") + f.name + std::string(1, '\0');
    data.str(stored);
  }
  Bytes b;
  b.str(std::string_view("SlackPackFile  \0", 16)).le32(directory).zeros(12);
  b.le32(u32(files.size())).zeros(8);
  return b.str(records).str(names).str(data).data();
}

// ---- SMA: entries with a length-prefixed name ----

// A name beginning with "$$" is stored with a drive letter instead.
std::string sma(const Files& files) {
  size_t directory_size = 0;
  for (const StoredFile& f : files) directory_size += 13 + f.name.size();
  const uint32_t data_at = u32(13 + directory_size);
  Bytes b, data;
  b.str(std::string_view("SMA\x02\x00", 5)).le32(u32(files.size())).le32(0);
  for (const StoredFile& f : files) {
    std::string name = f.name;
    if (name.starts_with("$$")) name.replace(0, 2, "C:");
    std::string stored = zlib_stored(f);
    b.u8(u32(name.size())).str(name).le32(u32(f.data.size()));
    b.le32(f.compressed ? u32(stored.size()) : 0).le32(data_at + u32(data.size()));
    data.str(stored);
  }
  return b.str(data).data();
}

// ---- NVPAK and PKPAK: one compression flag, scrambled names ----

std::string scramble_pak_name(std::string name, uint32_t index) {
  const uint32_t length = u32(name.size());
  uint8_t key = static_cast<uint8_t>((length % 256) % 5 + length * 2 + index);
  for (char& c : name) {
    c = static_cast<char>(c ^ key);
    key = static_cast<uint8_t>(key + 2);
  }
  return name;
}

// The data, then the directory; an entry without a file follows the first one.
std::string scrambled_pak(const Files& files) {
  const bool compressed = !files.empty() && files[0].compressed;
  Bytes data;
  struct Entry {
    std::string name;
    uint32_t offset, second, size;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < files.size(); ++i) {
    const StoredFile& f = files[i];
    if (f.compressed != compressed) throw std::invalid_argument("one flag for every file");
    std::string stored = zlib_stored(f);
    entries.push_back({f.name, 5 + u32(data.size()), u32(f.data.size()), u32(stored.size())});
    if (i == 0) entries.push_back({"NOTHING.HERE", 5, 0, 0});
    data.str(stored);
  }
  Bytes b;
  b.u8(compressed ? 1 : 0).le32(5 + u32(data.size())).str(data).le32(u32(entries.size()));
  for (uint32_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    b.le32(u32(e.name.size())).str(scramble_pak_name(e.name, k));
    b.le32(e.offset).le32(e.second).le32(e.size);
  }
  return b.data();
}

// ---- WRS: records of a scrambled name, a big-endian size and an LZSS stream ----

std::string scramble_wrs_name(const std::string& name, uint8_t key) {
  if (name.size() >= 32) throw std::invalid_argument("a name ends within its field");
  std::string field(32, '\0');
  for (size_t i = 0; i < name.size(); ++i) {
    field[i] = static_cast<char>(name[i] ^ key);
    if (i > 0 && field[i] == 0) throw std::invalid_argument("a name byte would end the name");
  }
  return field;
}

std::string wrs(const Files& files, std::string_view signature, uint8_t key) {
  Bytes b;
  b.str(signature);
  for (const StoredFile& f : files) {
    if (!f.compressed) throw std::invalid_argument("WRS compresses every file");
    std::string stored = lzss_encode(f.data);
    b.str(scramble_wrs_name(f.name, key)).be32(u32(stored.size())).le32(0).str(stored);
  }
  return b.data();
}

std::optional<std::string> lzss_unpack(std::string_view stream) {
  return lzss_decode(stream);
}

const Files kWrsFiles = {{"A.BIN", pattern(9000, 3), true},
                         {"SUB\\B.TXT", std::string(20000, ' ') + "spaces", true},
                         {"sub/c.wav", "", true},
                         {"TEXTURE.BMP", "texture", true}};

Cut not_recognised(int64_t keep) {
  return {.label = "inside the recognised header", .keep = keep, .tail = kNotRecognized, .code = 3};
}
Cut inside_last_file(size_t whole) {
  return {.label = "inside the last file", .keep = -5, .whole = whole, .partial = true};
}

// The name key is the one under which the records fit the container; a cut container can
// make another key fit.
const char kWrsKeyFromTheWhole[] = "the name key is found from the whole container";

std::vector<FormatRow> rows() {
  const Files nv_compressed = {{"maps/level1.map", pattern(9000, 4), true},
                               {"TEXT.TXT", "necro", true},
                               {"Z.BIN", "zz", true}};
  return {
      {.label = "PFF",
       .sw = "PFF",
       .automatic = true,
       .list_line = "PFF\t A- NovaLogic, PFF-files (DeltaForce, F16...)",
       .build =
           [](const Files& files) {
             return pff(files, {'3', 32});
           },
       .files = kMixed,
       .signature_at = 5,
       .cuts = {not_recognised(19),
                {.label = "inside the first record", .keep = 20 + 10},
                inside_last_file(3)},
       .unpack = zlib_unpack,
       // The head is probed leniently: a file whose head the end cuts off is copied as stored.
       .skip = {{Check::kTruncatedPrefix, "a file cut inside its compression head is stored"}}},
      {.label = "PFF_VERSION2",
       .sw = "PFF",
       .automatic = true,
       .list_line = "PFF\t A- NovaLogic, PFF-files (DeltaForce, F16...)",
       .build =
           [](const Files& files) {
             return pff(files, {'2', 36});
           },
       .files = kStored,
       .signature_at = 6,
       .cuts = {inside_last_file(2)}},
      {.label = "SLAK",
       .sw = "SLAK",
       .automatic = true,
       .list_line = "SLAK\t A- Starship Troopers, SLAK-files",
       .build = slak,
       .files = kMixed,
       .signature_at = 14,
       .cuts = {not_recognised(43), inside_last_file(3)},
       .unpack = zlib_unpack},
      {.label = "SMA",
       .sw = "SMA",
       .automatic = true,
       .list_line = "SMA\t A- LESTA Studio Games, SMA-files",
       .build = sma,
       .files = {{"$$\\GAME\\A.BIN", pattern(9000, 5), true},
                 {"B.TXT", std::string(500, 'b')},
                 {"c", "c", true}},
       .signature_at = 3,
       .cuts = {not_recognised(12), inside_last_file(2)},
       .unpack = zlib_unpack},
      {.label = "NVPAK",
       .sw = "NVPAK",
       .list_line = "NVPAK\t -- NecroVisioN, PAK-files",
       .build = scrambled_pak,
       .files = nv_compressed,
       .cuts = {{.label = "empty", .keep = 0},
                {.label = "inside the last entry", .keep = -3, .whole = 2}},
       .unpack = zlib_unpack},
      {.label = "NVPAK_STORED",
       .sw = "NVPAK",
       .list_line = "NVPAK\t -- NecroVisioN, PAK-files",
       .build = scrambled_pak,
       .files = kPakStored,
       .cuts = {{.label = "inside the directory offset", .keep = 3}}},
      {.label = "PKPAK",
       .sw = "PKPAK",
       .list_line = "PKPAK\t -- Painkiller, PAK-files",
       .build = scrambled_pak,
       .files = kPakStored,
       .cuts = {not_recognised(4), {.label = "inside the last entry", .keep = -3, .whole = 2}}},
      {.label = "PKPAK_ZLIB",
       .sw = "PKPAK",
       .list_line = "PKPAK\t -- Painkiller, PAK-files",
       .build = scrambled_pak,
       .files = nv_compressed,
       // The directory of 108 bytes, cut inside its count.
       .cuts = {{.label = "inside the count", .keep = -106}},
       .unpack = zlib_unpack},
      {.label = "WRS2",
       .sw = "WRS",
       .automatic = true,
       .list_line = "WRS\t A- 3D-Gamestudio (e.g. Baggersimulator), WRS-files",
       .build = [](const Files& files) { return wrs(files, "WRS2", 0x9C); },
       .files = kWrsFiles,
       .signature_at = 3,
       .cuts = {not_recognised(3), inside_last_file(3)},
       .decompress_mark = 'L',
       .unpack = lzss_unpack,
       .skip = {{Check::kTruncatedPrefix, kWrsKeyFromTheWhole}}},
      {.label = "WRS3",
       .sw = "WRS",
       .automatic = true,
       .list_line = "WRS\t A- 3D-Gamestudio (e.g. Baggersimulator), WRS-files",
       .build = [](const Files& files) { return wrs(files, "WRS3", 0x2B); },
       .files = kWrsFiles,
       .signature_at = 0,
       .cuts = {inside_last_file(3)},
       .decompress_mark = 'L',
       .unpack = lzss_unpack,
       .skip = {{Check::kTruncatedPrefix, kWrsKeyFromTheWhole}}},
  };
}

INSTANTIATE_TEST_SUITE_P(CompressedEntries, FormatChecks, ::testing::ValuesIn(rows()), row_name);

TEST(CompressedEntries, PffHeadsAreTakenOnlyFromVersion3OnAndWhereTheyFit) {
  const std::string packed = zlib_compress("unpacked content");
  const std::string head = Bytes().str("BFC1").le32(16).data();
  // One file with a head, and one too short for a head that the container continues
  // behind, so that reading a head there would find "BFC1" and the next file's bytes.
  auto container = [&](char version) {
    Bytes b;
    b.le32(20).str("PFF").u8(static_cast<uint8_t>(version)).le16(3).le16(0).le32(32).le32(20);
    const uint32_t data = 20 + 3 * 32;
    const uint32_t packed_size = u32(head.size() + packed.size());
    b.le32(0).le32(data).le32(packed_size).le32(0).field("PACKED", 16);
    b.le32(0).le32(data + packed_size).le32(6).le32(0).field("SHORT", 16);
    b.le32(0).le32(data + packed_size + 6).le32(4).le32(0).field("LAST", 16);
    return b.str(head).str(packed).str("BFC1ab").str("last").data();
  };
  for (char version : {'3', '4'}) {
    SCOPED_TRACE(version);
    const Files expected = {{"PACKED", "unpacked content"}, {"SHORT", "BFC1ab"}, {"LAST", "last"}};
    Ran ran = run_on(container(version), {});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(expected));
    expect_made(ran.files, on_disk(expected));
  }
  // Below version 3 every file is stored, heads and all.
  const Files stored = {{"PACKED", head + packed}, {"SHORT", "BFC1ab"}, {"LAST", "last"}};
  Ran ran = run_on(container('2'), {"-PFF"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(stored));
  Ran view = run_on(container('2'), {"/VIEW", "-PFF"});
  EXPECT_EQ(view.result.out.substr(kHit.size(), 1), " ");
}

TEST(CompressedEntries, SlakNamesComeFromTheNameTableOnly) {
  // The second name lies past the end of the container: nothing is read for it, so it is
  // empty, whatever the record read before it left in memory; the third is cut by the end.
  Bytes b;
  b.str(std::string_view("SlackPackFile  \0", 16)).le32(44).zeros(12).le32(3).zeros(8);
  const uint32_t names = 44 + 3 * 40;
  const uint32_t data = names + 6;
  auto record = [&](uint32_t name_at, uint32_t offset, uint32_t size) {
    b.le32(name_at).str("RECORDBYTES!").le32(size).le32(0).le32(offset).le32(0).le32(0).le32(0);
  };
  record(0, data, 3);
  record(0x41414141, data + 3, 2);
  record(6 + 5, data, 5);
  b.str(std::string_view("/ONE\0\0", 6)).str("one").str("tw").str("THI");
  Ran ran = run_on(b.data(), {"-SLAK"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nONE\r\n" + kCantCreate + "\r\nTHI" + summary(2, 1));
  expect_made(ran.files, on_disk({{"ONE", "one"}, {"THI", "onetw"}}));
}

TEST(CompressedEntries, PakNameKeysCountEveryEntry) {
  // Entries without a file still take their index, and the key of a long name starts from
  // its length modulo 256.
  const std::string long_name = std::string(150, 'd') + "/" + std::string(150, 'f');
  const Files files = {{"FIRST", "1"}, {long_name, "long"}, {"LAST.TXT", "last"}};
  for (const char* sw : {"-NVPAK", "-PKPAK"}) {
    SCOPED_TRACE(sw);
    Ran ran = run_on(scrambled_pak(files), {sw});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(files));
    expect_made(ran.files, on_disk(files));
  }
  // A flag other than 0 or 1 is another format.
  std::string two = scrambled_pak(files);
  two[0] = 2;
  EXPECT_EQ(run_on(two, {"-NVPAK"}).result.out, kHit + kNotRecognized);
}

TEST(CompressedEntries, WrsKeysAreFoundFromTheNames) {
  const Files several = {{"level1.wmb", "level", true},
                         {"skies\\sky.pcx", pattern(500, 6), true},
                         {"MUSIC.MID", "music", true}};
  const Files one = {{"ONLY.TXT", "only", true}};
  for (const Files& files : {several, one}) {
    for (uint32_t key : {0x00u, 0x01u, 0x20u, 0x5Au, 0x7Fu, 0x80u, 0xA5u, 0xFFu}) {
      SCOPED_TRACE(files[0].name + " " + std::to_string(key));
      // Bytes too few for a record head end the container as its end does.
      Ran ran = run_on(wrs(files, "WRS2", static_cast<uint8_t>(key)) + "tail", {});
      EXPECT_EQ(ran.result.code, 0);
      EXPECT_EQ(ran.result.out, extraction_log(files));
      expect_made(ran.files, on_disk(files));
    }
  }
}

TEST(CompressedEntries, WrsRecordsAndTheirNames) {
  const uint8_t key = 0x6E;
  auto record = [&](const std::string& field, std::string_view data) {
    std::string stored = lzss_literals(data);
    return Bytes().str(field).be32(u32(stored.size())).le32(0).str(stored).data();
  };
  // A first stored byte of NUL is still unscrambled, into a name of one character; a
  // name that fills its field ends with it; a head cut short after the last file ends the
  // container quietly.
  std::string one(32, '\0');
  std::string full = scramble_wrs_name("", key);
  for (char& c : full) c = static_cast<char>('F' ^ key);
  const std::string container = "WRS3" + record(one, "n") +
                                record(scramble_wrs_name("SECOND.TXT", key), "second") +
                                record(full, "full") + std::string(39, 'x');
  const Files expected = {{std::string(1, static_cast<char>(key)), "n"},
                          {"SECOND.TXT", "second"},
                          {std::string(32, 'F'), "full"}};
  Ran ran = run_on(container, {"-WRS"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(expected));
  expect_made(ran.files, on_disk(expected));
}

TEST(CompressedEntries, WrsNamesAreTakenAsStoredWhenNoKeyFits) {
  // The first record's size runs past the end: its name tells nothing about a key.
  const std::string stored = lzss_literals("plain name");
  Bytes b;
  b.str("WRS2").field("PLAIN.TXT", 32).be32(u32(stored.size()) + 100).le32(0).str(stored);
  Ran ran = run_on(b.data(), {"-WRS"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nPLAIN.TXT" + kPrematureEnd + summary(1));
  ASSERT_EQ(ran.files.size(), 1u);
  EXPECT_EQ(ran.files[0].first, "PLAIN.TXT");
}

}  // namespace
}  // namespace kestrax::test
