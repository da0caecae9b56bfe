#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>

#include "decompress/lzss.h"
#include "support/e2e.h"
#include "support/lzss_encoder.h"

namespace kestrax::test {
namespace {

const std::string kHit = "Hit ESC to cancel\r\n";
const std::string kPremature = "\r\n**ERROR** Premature end of file ";
const std::string kNotRecognized = "**ERROR** File format not recognized ";

// Text with long runs and leading spaces: compresses well and uses the initial spaces.
std::string text(size_t n, uint32_t seed) {
  std::string s;
  static const char* const kWords[] = {"   ", "lzss ", "window ", "member ", "\r\n", "block "};
  uint32_t x = seed;
  while (s.size() < n) {
    x = x * 1103515245 + 12345;
    s += kWords[(x >> 16) % 6];
    if ((x >> 8) % 5 == 0) s += static_cast<char>('A' + (x >> 20) % 26);
  }
  s.resize(n);
  return s;
}

// ---- FO1: big-endian directories, files stored or as chains of blocks ----

struct Fo1Block {
  bool stored;
  std::string data;  // the bytes as they stand in the block
};
struct Fo1File {
  std::string name;
  uint32_t type;       // 0x20 stored, 0x40 block chain, anything else for the bad cases
  std::string stored;  // type 0x20
  std::vector<Fo1Block> blocks;
  uint32_t packed_short = 0;  // a packed size this much below what the blocks add up to
};
struct Fo1Dir {
  std::string name;
  std::vector<Fo1File> files;
};

// A VIEW line in hexadecimal.
std::string view_line(char mark, uint32_t offset, uint32_t size, const std::string& name) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, " %08X %08X ", offset, size);
  return mark + std::string(numbers) + name + "\r\n";
}

// With view, also the VIEW lines of the container: one per stored file, one per block.
std::string fo1_container(const std::vector<Fo1Dir>& dirs, std::string* view = nullptr) {
  size_t directory = 16;
  for (const Fo1Dir& d : dirs) {
    directory += 1 + d.name.size() + 16;
    for (const Fo1File& f : d.files) directory += 1 + f.name.size() + 16;
  }
  Bytes head, data;
  head.be32(static_cast<uint32_t>(dirs.size())).be32(0x5E).be32(0).be32(0);
  for (const Fo1Dir& d : dirs) head.u8(static_cast<uint32_t>(d.name.size())).str(d.name);
  for (const Fo1Dir& d : dirs) {
    head.be32(static_cast<uint32_t>(d.files.size())).zeros(12);
    for (const Fo1File& f : d.files) {
      uint32_t offset = static_cast<uint32_t>(directory + data.size());
      uint32_t size = static_cast<uint32_t>(f.stored.size());
      uint32_t packed = 0;
      std::string path = d.name + "\\" + f.name;
      if (f.type == 0x40) {
        for (const Fo1Block& b : f.blocks) {
          uint16_t length = static_cast<uint16_t>(b.data.size());
          uint32_t at = static_cast<uint32_t>(directory + data.size() + 2);
          if (view) *view += view_line(b.stored ? ' ' : 'L', at, length, path);
          data.be16(b.stored ? 0x8000 | length : length).str(b.data);
          packed += 2 + length;
        }
      } else {
        if (view) *view += view_line(' ', offset, size, path);
        data.str(f.stored);
      }
      head.u8(static_cast<uint32_t>(f.name.size())).str(f.name);
      head.be32(f.type).be32(offset).be32(size).be32(packed - f.packed_short);
    }
  }
  return head.data() + data.data();
}

// ---- FS: a directory at the offset in the last 4 bytes, files stored or as block tables ----

constexpr size_t kFsStoredBlock = 16384;

struct FsBlock {
  bool stored;       // 16384 bytes as they are
  std::string data;  // stored bytes, or one LZSS block
};
struct FsFile {
  uint16_t directory;
  std::string name;
  bool compressed;
  std::string stored;
  std::vector<FsBlock> blocks;
  uint32_t length_short = 0;  // a stored length this much below what the blocks add up to
};

// With view, also the VIEW lines: one per file with its offset and stored length.
std::string fs_container(const std::vector<std::string>& directories,
                         const std::vector<FsFile>& files, std::string* view = nullptr) {
  Bytes c;
  c.u8(0).str("HVK");
  std::vector<std::pair<uint32_t, uint32_t>> places;  // offset, stored length
  for (const FsFile& f : files) {
    uint32_t offset = static_cast<uint32_t>(c.size());
    if (!f.compressed) {
      c.str(f.stored);
      places.push_back({offset, static_cast<uint32_t>(f.stored.size())});
      continue;
    }
    // The block data lies in reverse order behind the table: only the table says where.
    uint32_t position = static_cast<uint32_t>(8 * f.blocks.size());
    std::vector<uint32_t> positions(f.blocks.size());
    for (size_t i = f.blocks.size(); i-- > 0;) {
      positions[i] = position;
      position += static_cast<uint32_t>(f.blocks[i].data.size());
    }
    uint32_t length = 0;
    for (size_t i = 0; i < f.blocks.size(); ++i) {
      const FsBlock& b = f.blocks[i];
      c.le32(positions[i]).le16(0xABCD).le16(b.stored ? 0 : static_cast<uint32_t>(b.data.size()));
      length += 8 + static_cast<uint32_t>(b.data.size());
    }
    for (size_t i = f.blocks.size(); i-- > 0;) c.str(f.blocks[i].data);
    places.push_back({offset, length - f.length_short});
  }
  uint32_t header = static_cast<uint32_t>(c.size());
  std::string directory_names, file_names;
  for (const std::string& d : directories) directory_names += d + '\0';
  for (const FsFile& f : files) file_names += f.name + '\0';
  c.zeros(8).le32(static_cast<uint32_t>(directory_names.size()));
  c.le32(0x10000 | static_cast<uint32_t>(directories.size()));  // only the low 16 bits count
  c.le32(static_cast<uint32_t>(file_names.size())).le32(static_cast<uint32_t>(files.size()));
  c.str(directory_names).str(file_names);
  for (size_t i = 0; i < files.size(); ++i) {
    if (view) {
      *view += view_line(files[i].compressed ? 'L' : ' ', places[i].first, places[i].second,
                         directories[files[i].directory] + "\\" + files[i].name);
    }
    c.le32(places[i].first).le32(places[i].second).le32(0);
    c.le16(files[i].directory).le16(files[i].compressed ? 1 : 0);
  }
  c.le32(header);
  return c.data();
}

// ---- NANCY: CIF TREE and CIF FILE containers, optionally with position-shifted LZSS ----

std::string shifted(std::string stream) {
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(stream[i] + i);
  return stream;
}

std::string nancy_header(const char* kind, uint16_t version, bool compressed, uint16_t n) {
  Bytes h;
  h.str("CIF ").str(kind).str(std::string_view(" HerInteractive\0", 16));
  h.le16(version).u8(compressed ? 3 : 1).u8(0).le16(n).le16(0);
  return h.data();
}

struct NancyFile {
  std::string name;
  std::string plain;
  std::string raw = {};  // the stored bytes, when a case spells them out
};

// What a file's data looks like in the container.
std::string nancy_data(const NancyFile& f, bool compressed) {
  if (!compressed) return f.plain;
  return f.raw.empty() ? shifted(lzss_encode(f.plain)) : f.raw;
}

std::string nancy_tree(const std::vector<NancyFile>& files, bool compressed, uint16_t version = 2,
                       std::string* view = nullptr) {
  Bytes c;
  c.str(nancy_header("TREE", version, compressed, static_cast<uint16_t>(files.size())));
  c.zeros(2080 - c.size());
  uint32_t data = static_cast<uint32_t>(2080 + 94 * files.size());
  std::string area;
  for (const NancyFile& f : files) {
    std::string stored = nancy_data(f, compressed);
    uint32_t offset = data + static_cast<uint32_t>(area.size());
    if (view) *view += view_line(compressed ? 'L' : ' ', offset, stored.size(), f.name);
    c.field(f.name, 33).zeros(2).le32(data + static_cast<uint32_t>(area.size())).zeros(50);
    c.le32(static_cast<uint32_t>(stored.size())).zeros(1);
    area += stored;
  }
  return c.data() + area;
}

std::string nancy_single(const std::string& plain, bool compressed, uint16_t n) {
  Bytes c;
  c.str(nancy_header("FILE", 3, compressed, n)).zeros(12);
  std::string stored = nancy_data({"", plain}, compressed);
  if (compressed) c.zeros(32).le32(static_cast<uint32_t>(stored.size())).u8(0x77);
  c.le32(0xEEEEEEEE);  // the length field of the other layout: never used here
  if (!compressed) c.patch_le32(44, static_cast<uint32_t>(stored.size()));
  if (compressed) c.patch_le32(76, static_cast<uint32_t>(stored.size()));
  std::string container = c.data();
  container.resize(compressed ? 81 : 48);
  return container + stored;
}

std::string nancy_file_directory(const std::vector<NancyFile>& files, bool compressed) {
  Bytes c;
  c.str(nancy_header("FILE", 2, compressed, 4));
  std::vector<uint32_t> offsets;
  for (const NancyFile& f : files) {
    offsets.push_back(static_cast<uint32_t>(c.size()));
    c.str(nancy_data(f, compressed));
  }
  uint32_t directory = static_cast<uint32_t>(c.size());
  c.le32(static_cast<uint32_t>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) c.field(files[i].name, 33).le32(offsets[i]);
  c.le32(static_cast<uint32_t>(c.size()) - directory);
  return c.data();
}

// ---- the table ----

struct Case {
  std::string name;
  std::string container;
  std::vector<std::string> args;  // the container is C.DAT in the run's directory
  int code;
  std::string out;
  std::map<std::string, std::string> files;  // every file the run leaves, with its bytes
  std::map<std::string, std::string> existing = {};
  // Files cut short by a fault: they hold a non-empty start of these bytes.
  std::map<std::string, std::string> partial = {};
  std::string container_at = "C.DAT";
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string extracted(std::initializer_list<std::string> names) {
  std::string s = kHit;
  for (const std::string& n : names) s += "\r\n" + n;
  return s + "\r\n" + std::to_string(names.size()) + " Files extracted.";
}

// Shared contents; the large ones decode to more than one 8000-byte chunk.
const std::string kSmall = "small stored file";
const std::string kText = text(30000, 7);
const std::string kMixed = pattern(9000, 3);
const std::string kSpaces = "                  eighteen spaces first";

std::vector<Case> fo1_cases() {
  const std::string stored_part = pattern(700, 11);
  const std::vector<Fo1Dir> main = {
      {"ART\\INTRFACE",
       {{"A.TXT", 0x20, kSmall, {}},
        {"BIG.TXT",
         0x40,
         "",
         // Blocks that decode to more than 8000 bytes, or are more than 8000 bytes long.
         {{false, lzss_encode(kText.substr(0, 16000))},
          {true, kMixed.substr(0, 8100)},
          {false, lzss_encode(kMixed)},
          {false, lzss_encode(kText.substr(16000))}}},
        {"EMPTY.TXT", 0x40, "", {}}}},
      {"SOUND",
       // The last block needs a fresh window: its spaces come from the initial ones.
       {{"SPACES.TXT",
         0x40,
         "",
         {{true, stored_part},
          {false, lzss_encode(kText.substr(0, 5000))},
          {false, lzss_encode(kSpaces)}}},
        {"NOTHING.BIN", 0x20, "", {}}}},
  };
  const std::map<std::string, std::string> main_files = {
      {"C.DAT", fo1_container(main)},
      {"ART/INTRFACE/A.TXT", kSmall},
      {"ART/INTRFACE/BIG.TXT",
       kText.substr(0, 16000) + kMixed.substr(0, 8100) + kMixed + kText.substr(16000)},
      {"ART/INTRFACE/EMPTY.TXT", ""},
      {"SOUND/SPACES.TXT", stored_part + kText.substr(0, 5000) + kSpaces},
      {"SOUND/NOTHING.BIN", ""}};
  const std::string main_out =
      extracted({"ART\\INTRFACE\\A.TXT", "ART\\INTRFACE\\BIG.TXT", "ART\\INTRFACE\\EMPTY.TXT",
                 "SOUND\\SPACES.TXT", "SOUND\\NOTHING.BIN"});

  std::vector<Case> cases;
  cases.push_back({"Fo1Extracts", fo1_container(main), {"-FO1", "C.DAT"}, 0, main_out, main_files});
  // One line per stored file and one per block, each block with its own mark.
  std::string view;
  fo1_container(main, &view);
  cases.push_back({"Fo1View",
                   fo1_container(main),
                   {"-FO1", "/VIEW", "C.DAT"},
                   0,
                   kHit + view,
                   {{"C.DAT", fo1_container(main)}}});

  // A file that cannot be created is skipped with its record; the next one is found.
  const std::vector<Fo1Dir> two = {
      {"D",
       {{"KEEP.TXT", 0x20, "new", {}}, {"NEXT.TXT", 0x40, "", {{false, lzss_encode(kSpaces)}}}}}};
  cases.push_back({"Fo1SkipsAFileThatExists",
                   fo1_container(two),
                   {"-FO1", "C.DAT"},
                   4,
                   kHit + "\r\nD\\KEEP.TXT **ERROR** Can't create file \r\nD\\NEXT.TXT"
                          "\r\n1 Files extracted.\r\n1 Error(s) occured.",
                   {{"C.DAT", fo1_container(two)}, {"D/KEEP.TXT", "old"}, {"D/NEXT.TXT", kSpaces}},
                   {{"D/KEEP.TXT", "old"}}});

  const std::vector<Fo1Dir> bad = {{"D",
                                    {{"GOOD.TXT", 0x20, kSmall, {}},
                                     {"BAD.TXT", 0x30, "xx", {}},
                                     {"LATER.TXT", 0x20, "x", {}}}}};
  cases.push_back(
      {"Fo1ObjectionableRecordType",
       fo1_container(bad),
       {"-FO1", "C.DAT"},
       3,
       kHit + "\r\nD\\GOOD.TXT\r\nD\\BAD.TXTObjectionable file format\r\n2 Files extracted.",
       {{"C.DAT", fo1_container(bad)}, {"D/GOOD.TXT", kSmall}, {"D/BAD.TXT", ""}}});

  // Cut inside the last LZSS block: what was decoded stays.
  std::string cut = fo1_container(main);
  cut.resize(cut.size() - 3000);
  cases.push_back({"Fo1TruncatedBlock",
                   cut,
                   {"-FO1", "C.DAT"},
                   4,
                   kHit + "\r\nART\\INTRFACE\\A.TXT\r\nART\\INTRFACE\\BIG.TXT" + kPremature +
                       "\r\n2 Files extracted.",
                   {{"C.DAT", cut}, {"ART/INTRFACE/A.TXT", kSmall}},
                   {},
                   {{"ART/INTRFACE/BIG.TXT", main_files.at("ART/INTRFACE/BIG.TXT")}}});

  // A chain whose packed size ends inside its last block ends with that block.
  const std::vector<Fo1Dir> overshoot = {
      {"D",
       {{"SHORT.TXT", 0x40, "", {{true, "stored"}, {false, lzss_encode(kSpaces)}}, 5},
        {"AFTER.TXT", 0x20, kSmall, {}}}}};
  cases.push_back({"Fo1ChainLongerThanPackedSize",
                   fo1_container(overshoot),
                   {"-FO1", "C.DAT"},
                   0,
                   extracted({"D\\SHORT.TXT", "D\\AFTER.TXT"}),
                   {{"C.DAT", fo1_container(overshoot)},
                    {"D/SHORT.TXT", "stored" + kSpaces},
                    {"D/AFTER.TXT", kSmall}}});

  // Directory and file names of 255 characters each make a path longer than 260 bytes.
  const std::string long_dir(255, 'D'), long_file(255, 'F');
  const std::vector<Fo1Dir> long_path = {{long_dir, {{long_file, 0x20, kSmall, {}}}}};
  cases.push_back({"Fo1LongPathKeptWhole",
                   fo1_container(long_path),
                   {"-FO1", "C.DAT"},
                   0,
                   extracted({long_dir + "\\" + long_file}),
                   {{"C.DAT", fo1_container(long_path)}, {long_dir + "/" + long_file, kSmall}}});

  std::string nonzero = fo1_container(main);
  nonzero[11] = 1;
  cases.push_back({"Fo1SignatureMismatch",
                   nonzero,
                   {"-FO1", "C.DAT"},
                   3,
                   kHit + kNotRecognized,
                   {{"C.DAT", nonzero}}});
  cases.push_back({"Fo1ShortHeader",
                   nonzero.substr(0, 15),
                   {"-FO1", "C.DAT"},
                   3,
                   kHit + kNotRecognized,
                   {{"C.DAT", nonzero.substr(0, 15)}}});
  cases.push_back({"Fo1IsNotDetected",
                   fo1_container(main),
                   {"C.DAT"},
                   3,
                   kHit + kNotRecognized,
                   {{"C.DAT", fo1_container(main)}}});
  return cases;
}

std::vector<Case> fs_cases() {
  const std::string stored_block = pattern(kFsStoredBlock, 21);
  const std::string big = text(60000, 9);
  const std::vector<FsFile> files = {
      {1, "PLAIN.BIN", false, kMixed, {}},
      {0,
       "BLOCKS.TXT",
       true,
       "",
       {{false, lzss_encode(big)}, {true, stored_block}, {false, lzss_literals(kSmall)}}},
      {2, "EMPTY.TXT", true, "", {}},
      {1, "SPACES.TXT", true, "", {{false, lzss_encode(kSpaces)}}},
  };
  const std::vector<std::string> dirs = {"DATA", "MAPS", "SND"};
  const std::string container = fs_container(dirs, files);
  std::vector<Case> cases;
  cases.push_back(
      {"FsExtracts",
       container,
       {"/fs", "C.DAT"},
       0,
       extracted({"MAPS\\PLAIN.BIN", "DATA\\BLOCKS.TXT", "SND\\EMPTY.TXT", "MAPS\\SPACES.TXT"}),
       {{"C.DAT", container},
        {"MAPS/PLAIN.BIN", kMixed},
        {"DATA/BLOCKS.TXT", big + stored_block + kSmall},
        {"SND/EMPTY.TXT", ""},
        {"MAPS/SPACES.TXT", kSpaces}}});

  cases.push_back({"FsSkipsAFileThatExists",
                   container,
                   {"/fs", "C.DAT"},
                   4,
                   kHit + "\r\nMAPS\\PLAIN.BIN\r\nDATA\\BLOCKS.TXT **ERROR** Can't create file "
                          "\r\nSND\\EMPTY.TXT\r\nMAPS\\SPACES.TXT"
                          "\r\n3 Files extracted.\r\n1 Error(s) occured.",
                   {{"C.DAT", container},
                    {"MAPS/PLAIN.BIN", kMixed},
                    {"DATA/BLOCKS.TXT", "old"},
                    {"SND/EMPTY.TXT", ""},
                    {"MAPS/SPACES.TXT", kSpaces}},
                   {{"DATA/BLOCKS.TXT", "old"}}});

  std::string view;
  fs_container(dirs, files, &view);
  cases.push_back(
      {"FsView", container, {"/fs", "/view", "C.DAT"}, 0, kHit + view, {{"C.DAT", container}}});

  // Directory number 3 of three names: the reader stops before that file.
  std::vector<FsFile> damaged = files;
  damaged[2].directory = 3;
  const std::string damaged_container = fs_container(dirs, damaged);
  cases.push_back({"FsDirectoryNumberOutOfRange",
                   damaged_container,
                   {"/fs", "C.DAT"},
                   0,
                   kHit + "\r\nMAPS\\PLAIN.BIN\r\nDATA\\BLOCKS.TXTDirectory structure damaged?\r\n"
                          "\r\n2 Files extracted.",
                   {{"C.DAT", damaged_container},
                    {"MAPS/PLAIN.BIN", kMixed},
                    {"DATA/BLOCKS.TXT", big + stored_block + kSmall}}});

  // The container ends inside a block: the directory comes first here, so that the
  // block is followed by nothing but the 4-byte trailer, which the decoder then sees too.
  const std::string block = lzss_encode(big);
  Bytes cut;
  cut.u8(0).zeros(8).le32(2).le32(1).le32(8).le32(1).str(std::string("D\0CUT.TXT\0", 10));
  uint32_t table = static_cast<uint32_t>(cut.size() + 16);
  cut.le32(table).le32(8 + static_cast<uint32_t>(block.size())).le32(0).le16(0).le16(1);
  cut.le32(8).le16(0).le16(static_cast<uint32_t>(block.size())).str(block.substr(0, 100));
  cut.le32(1);
  std::array<uint8_t, 4096> work;
  std::string decoded(2000, '\0');
  std::string tail = block.substr(0, 100) + std::string("\x01\0\0\0", 4);
  decoded.resize(decode_block(reinterpret_cast<uint8_t*>(decoded.data()), 2000,
                              reinterpret_cast<const uint8_t*>(tail.data()), 104, work.data()));
  cases.push_back({"FsTruncatedBlock",
                   cut.data(),
                   {"/fs", "C.DAT"},
                   4,
                   kHit + "\r\nD\\CUT.TXT" + kPremature + "\r\n1 Files extracted.",
                   {{"C.DAT", cut.data()}, {"D/CUT.TXT", decoded}}});

  // A table whose blocks overshoot the stored length ends with the block that reaches it.
  const std::vector<FsFile> overshoot = {
      {0, "OVER.TXT", true, "", {{false, lzss_encode(kSpaces)}, {false, lzss_literals(kSmall)}}, 3},
      {0, "AFTER.BIN", false, kSmall, {}}};
  cases.push_back({"FsBlocksOvershootStoredLength",
                   fs_container({"D"}, overshoot),
                   {"/fs", "C.DAT"},
                   0,
                   extracted({"D\\OVER.TXT", "D\\AFTER.BIN"}),
                   {{"C.DAT", fs_container({"D"}, overshoot)},
                    {"D/OVER.TXT", kSpaces + kSmall},
                    {"D/AFTER.BIN", kSmall}}});

  std::string wrong = container;
  wrong[0] = 1;
  cases.push_back({"FsSignatureMismatch",
                   wrong,
                   {"/fs", "C.DAT"},
                   3,
                   kHit + kNotRecognized,
                   {{"C.DAT", wrong}}});
  cases.push_back(
      {"FsEmptyContainer", "", {"/fs", "C.DAT"}, 4, kHit + kPremature, {{"C.DAT", ""}}});
  return cases;
}

std::vector<Case> nancy_cases() {
  // The flag byte 0xFF and the literal 0x41 at positions 0 and 1 are stored as 0xFF, 0x42.
  const std::vector<NancyFile> files = {
      {"FIRST", kText}, {"SPACES", kSpaces}, {"PAT", kMixed}, {"BYTES", "A", "\xFF\x42"}};
  std::vector<Case> cases;
  const std::string out = extracted({"FIRST", "SPACES", "PAT", "BYTES"});
  auto with = [&](const std::string& container) {
    std::map<std::string, std::string> m = {{"C.DAT", container}};
    for (const NancyFile& f : files) m[f.name] = f.plain;
    return m;
  };
  const std::string tree = nancy_tree(files, true);
  cases.push_back({"NancyTreeDetected", tree, {"C.DAT"}, 0, out, with(tree)});
  cases.push_back({"NancyTreeForced", tree, {"-nancy", "C.DAT"}, 0, out, with(tree)});
  std::string view, stored_view;
  nancy_tree(files, true, 2, &view);
  nancy_tree(files, false, 2, &stored_view);
  cases.push_back({"NancyView", tree, {"/VIEW", "C.DAT"}, 0, kHit + view, {{"C.DAT", tree}}});
  const std::string v3 = nancy_tree(files, true, 3);
  cases.push_back({"NancyTreeVersion3", v3, {"C.DAT"}, 0, out, with(v3)});
  const std::string plain = nancy_tree(files, false);
  cases.push_back({"NancyTreeStored", plain, {"C.DAT"}, 0, out, with(plain)});
  cases.push_back(
      {"NancyViewStored", plain, {"/VIEW", "C.DAT"}, 0, kHit + stored_view, {{"C.DAT", plain}}});
  const std::string directory = nancy_file_directory(files, true);
  cases.push_back({"NancyFileDirectory", directory, {"C.DAT"}, 0, out, with(directory)});
  const std::string stored_directory = nancy_file_directory(files, false);
  cases.push_back(
      {"NancyFileDirectoryStored", stored_directory, {"C.DAT"}, 0, out, with(stored_directory)});

  for (bool compressed : {true, false}) {
    const std::string single = nancy_single(kText, compressed, 3);
    cases.push_back({compressed ? "NancySingleFile" : "NancySingleFileStored",
                     single,
                     {"C.DAT"},
                     0,
                     extracted({"C.DAT.DAT"}),
                     {{"C.DAT", single}, {"C.DAT.DAT", kText}}});
  }
  // The single file's output exists already: the reader ends there.
  const std::string single = nancy_single(kSmall, true, 0);
  cases.push_back({"NancySingleFileExists",
                   single,
                   {"C.DAT"},
                   4,
                   kHit + "\r\nC.DAT.DAT **ERROR** Can't create file \r\n1 Error(s) occured.",
                   {{"C.DAT", single}, {"C.DAT.DAT", "old"}},
                   {{"C.DAT.DAT", "old"}}});

  std::string check_out = kHit + "NANCY\t A- Nancy Drew Series, DAT-/CIF-files";
  cases.push_back({"NancyCheck", tree, {"/check", "C.DAT"}, 0, check_out, {{"C.DAT", tree}}});

  std::string v4 = nancy_tree(files, true, 4);
  cases.push_back(
      {"NancyVersion4IsNotRecognized", v4, {"C.DAT"}, 3, kHit + kNotRecognized, {{"C.DAT", v4}}});
  std::string kind = tree;
  kind.replace(4, 4, "TRE?");
  cases.push_back({"NancyForcedOnOtherKind",
                   kind,
                   {"-NANCY", "C.DAT"},
                   3,
                   kHit + kNotRecognized,
                   {{"C.DAT", kind}}});
  std::string maker = tree;
  maker[23] = ' ';
  cases.push_back({"NancyForcedOnOtherMaker",
                   maker,
                   {"-NANCY", "C.DAT"},
                   3,
                   kHit + kNotRecognized,
                   {{"C.DAT", maker}}});

  // Cut inside the first file's stream.
  std::string cut = tree.substr(0, 2080 + 94 * files.size() + 2000);
  cases.push_back({"NancyTruncated",
                   cut,
                   {"C.DAT"},
                   4,
                   kHit + "\r\nFIRST" + kPremature + "\r\n1 Files extracted.",
                   {{"C.DAT", cut}},
                   {},
                   {{"FIRST", kText}}});
  // A directory whose second entry is cut off: no file of made-up length for the first.
  size_t directory_start = directory.size() - 4 - 4 - 4 * 37;
  std::string cut_directory = directory.substr(0, directory_start + 4 + 37 + 10);
  cut_directory += Bytes().le32(4 + 37 + 10).data();
  cases.push_back({"NancyFileDirectoryCutOff",
                   cut_directory,
                   {"C.DAT"},
                   4,
                   kHit + kPremature,
                   {{"C.DAT", cut_directory}}});

  const std::string named = nancy_single(kSmall, false, 1);
  cases.push_back({"NancySingleFileNamedWithoutDirectory",
                   named,
                   {"sub/SCENE.CIF"},
                   0,
                   extracted({"SCENE.CIF.DAT"}),
                   {{"SUB/SCENE.CIF", named}, {"SCENE.CIF.DAT", kSmall}},
                   {},
                   {},
                   "SUB/SCENE.CIF"});
  // A colon is part of a file name here; only the create service's drive rule applies.
  cases.push_back({"NancySingleFileNameKeepsAColon",
                   named,
                   {"A:SCENE.CIF"},
                   0,
                   extracted({"A$SCENE.CIF.DAT"}),
                   {{"A:SCENE.CIF", named}, {"A$SCENE.CIF.DAT", kSmall}},
                   {},
                   {},
                   "A:SCENE.CIF"});
  return cases;
}

class LzssContainers : public ::testing::TestWithParam<Case> {};

TEST_P(LzssContainers, Run) {
  const Case& c = GetParam();
  ScratchDir dir;
  for (const auto& [name, bytes] : c.existing) {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    write_file(dir / name, bytes);
  }
  std::filesystem::create_directories(std::filesystem::path(dir / c.container_at).parent_path());
  write_file(dir / c.container_at, c.container);
  Result r = run_kestrax(dir.path(), c.args);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.out, c.out);
  std::vector<std::string> expected_names;
  for (const auto& [name, bytes] : c.files) expected_names.push_back(name);
  for (const auto& [name, bytes] : c.partial) expected_names.push_back(name);
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(list_files(dir.path()), expected_names);
  for (const auto& [name, bytes] : c.files) {
    if (exists(dir / name)) {
      EXPECT_TRUE(read_file(dir / name) == bytes) << name;
    }
  }
  for (const auto& [name, bytes] : c.partial) {
    if (!exists(dir / name)) continue;
    std::string got = read_file(dir / name);
    EXPECT_FALSE(got.empty()) << name;
    EXPECT_LT(got.size(), bytes.size()) << name;
    EXPECT_TRUE(bytes.compare(0, got.size(), got) == 0) << name << " is not a start of its data";
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> all;
  for (auto* family : {fo1_cases, fs_cases, nancy_cases}) {
    for (Case& c : family()) all.push_back(std::move(c));
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(All, LzssContainers, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.name; });

// The fixtures are only as good as the encoder: it must round-trip through the decoder.
TEST(LzssEncoder, RoundTripsThroughTheBlockDecoder) {
  std::array<uint8_t, 4096> work;
  std::string out(70000, '\0');
  for (const std::string& plain :
       {kSpaces, kMixed.substr(0, 5000), text(40000, 3), std::string()}) {
    for (const std::string& packed : {lzss_encode(plain), lzss_literals(plain)}) {
      ASSERT_LE(packed.size(), 0xFFFFu);
      uint16_t n = decode_block(reinterpret_cast<uint8_t*>(out.data()), 0xFFFF,
                                reinterpret_cast<const uint8_t*>(packed.data()),
                                static_cast<uint16_t>(packed.size()), work.data());
      EXPECT_TRUE(out.substr(0, n) == plain);
    }
  }
  EXPECT_LT(lzss_encode(text(40000, 3)).size(), 20000u) << "text fixtures must compress";
  EXPECT_EQ(lzss_encode(kSpaces).substr(0, 3), std::string("\xFE\xDC\xFF", 3))
      << "leading spaces come from the window's initial spaces";
}

}  // namespace
}  // namespace kestrax::test
