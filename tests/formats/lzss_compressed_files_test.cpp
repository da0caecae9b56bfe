// The readers whose containers hold LZSS-compressed files: FO1, FS and NANCY.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "decompress/lzss.h"
#include "support/e2e.h"
#include "support/family.h"
#include "support/lzss_encoder.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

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

// Shared contents; the large ones decode to more than one 8000-byte chunk.
const std::string kSmall = "small stored file";
const std::string kText = text(30000, 7);
const std::string kMixed = pattern(9000, 3);
const std::string kSpaces = "                  eighteen spaces first";

// The directory part of a stored name and the name in it.
std::pair<std::string, std::string> split_path(const std::string& path) {
  size_t at = path.rfind('\\');
  if (at == std::string::npos) throw std::invalid_argument("no directory: " + path);
  return {path.substr(0, at), path.substr(at + 1)};
}

// ---- FO1: big-endian directories, files stored or as chains of blocks ----

struct Fo1Block {
  bool stored;
  std::string data;  // the bytes as they stand in the block
};
struct Fo1File {
  std::string name;
  uint32_t type;       // 0x20 stored, 0x40 block chain, anything else for the bad cases
  std::string stored;  // type 0x20; the LZSS stream of a type 0x10 or 0 (flags as stored)
  std::vector<Fo1Block> blocks;
  uint32_t packed_short = 0;          // a packed size this much below what the blocks add up to
  std::optional<uint32_t> size = {};  // the size field when it is not the stored bytes' size
};

// The game's kind of file: the high nibble of the flags, and 0 read as one LZSS stream.
uint32_t fo1_kind(uint32_t flags) {
  return (flags & 0xF0) == 0 ? 0x10 : flags & 0xF0;
}
struct Fo1Dir {
  std::string name;
  std::vector<Fo1File> files;
};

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
      uint32_t size = f.size.value_or(static_cast<uint32_t>(f.stored.size()));
      uint32_t packed = 0;
      std::string path = d.name + "\\" + f.name;
      if (fo1_kind(f.type) == 0x10) {
        packed = static_cast<uint32_t>(f.stored.size());
        if (view) *view += view_line('L', offset, packed, path);
        data.str(f.stored);
      } else if (fo1_kind(f.type) == 0x40) {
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

// Files named DIRECTORY\NAME, one directory for each run of files that share it. A
// compressed file is a chain of blocks of up to 16000 bytes, LZSS and stored by turns.
std::vector<Fo1Dir> fo1_dirs(const Files& files) {
  std::vector<Fo1Dir> dirs;
  for (const StoredFile& f : files) {
    auto [dir, name] = split_path(f.name);
    if (dirs.empty() || dirs.back().name != dir) dirs.push_back({dir, {}});
    Fo1File file{name, f.compressed ? 0x40u : 0x20u, f.compressed ? "" : f.data, {}};
    for (size_t at = 0; f.compressed && at < f.data.size(); at += 16000) {
      std::string piece = f.data.substr(at, 16000);
      bool stored = at / 16000 % 2 == 1;
      file.blocks.push_back({stored, stored ? piece : lzss_encode(piece)});
    }
    dirs.back().files.push_back(file);
  }
  return dirs;
}

// Fallout's own master.dat: flags with the low bits that the game sets itself, files of one
// LZSS stream (flags 0x10, and 0 which the game reads alike), and chains that end on the
// file's size. Named DIRECTORY\NAME as for fo1_dirs; compressed files take the three
// forms by turns.
std::vector<Fo1Dir> fo1_game_dirs(const Files& files) {
  std::vector<Fo1Dir> dirs;
  int compressed = 0;
  for (const StoredFile& f : files) {
    auto [dir, name] = split_path(f.name);
    if (dirs.empty() || dirs.back().name != dir) dirs.push_back({dir, {}});
    uint32_t size = static_cast<uint32_t>(f.data.size());
    Fo1File file{name, 0x28, f.data, {}, 0, size};
    if (f.compressed) {
      switch (compressed++ % 3) {
        case 0:
          file = {name, 0x18, lzss_encode(f.data), {}, 0, size};
          break;
        case 1:
          file = {name, 0x00, lzss_encode(f.data), {}, 0, size};
          break;
        default:
          file = fo1_dirs({{"D\\" + name, f.data, true}})[0].files[0];
          file.type = 0x48;
          file.size = size;
      }
    }
    dirs.back().files.push_back(file);
  }
  return dirs;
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

// Files named DIRECTORY\NAME, the directories numbered as they first come. A compressed
// file is a table of blocks of up to 16384 bytes: every second whole one stored, the
// others LZSS.
std::string fs_of(const Files& files, std::string* view = nullptr) {
  std::vector<std::string> dirs;
  std::vector<FsFile> entries;
  for (const StoredFile& f : files) {
    auto [dir, name] = split_path(f.name);
    auto known = std::find(dirs.begin(), dirs.end(), dir);
    if (known == dirs.end()) known = dirs.insert(dirs.end(), dir);
    FsFile entry{static_cast<uint16_t>(known - dirs.begin()),
                 name,
                 f.compressed,
                 f.compressed ? "" : f.data,
                 {}};
    for (size_t at = 0; f.compressed && at < f.data.size(); at += kFsStoredBlock) {
      std::string piece = f.data.substr(at, kFsStoredBlock);
      bool stored = at / kFsStoredBlock % 2 == 1 && piece.size() == kFsStoredBlock;
      entry.blocks.push_back({stored, stored ? piece : lzss_encode(piece)});
    }
    entries.push_back(entry);
  }
  return fs_container(dirs, entries, view);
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

// The files of a container, which compresses all of them or none.
std::vector<NancyFile> nancy_files(const Files& files, bool* compressed) {
  *compressed = !files.empty() && files[0].compressed;
  std::vector<NancyFile> out;
  for (const StoredFile& f : files) {
    if (f.compressed != *compressed) throw std::invalid_argument("NANCY compresses all or none");
    out.push_back({f.name, f.data});
  }
  return out;
}

// What a file's data looks like in the container.
std::string nancy_data(const NancyFile& f, bool compressed) {
  if (!compressed) return f.plain;
  return f.raw.empty() ? shifted(lzss_encode(f.plain)) : f.raw;
}

std::string nancy_tree(const std::vector<NancyFile>& files, bool compressed, uint16_t version = 2) {
  Bytes c;
  c.str(nancy_header("TREE", version, compressed, static_cast<uint16_t>(files.size())));
  c.zeros(2080 - c.size());
  uint32_t data = static_cast<uint32_t>(2080 + 94 * files.size());
  std::string area;
  for (const NancyFile& f : files) {
    std::string stored = nancy_data(f, compressed);
    c.field(f.name, 33).zeros(2).le32(data + static_cast<uint32_t>(area.size())).zeros(50);
    c.le32(static_cast<uint32_t>(stored.size())).zeros(1);
    area += stored;
  }
  return c.data() + area;
}

std::string nancy_tree_of(const Files& files) {
  bool compressed = false;
  std::vector<NancyFile> nancy = nancy_files(files, &compressed);
  return nancy_tree(nancy, compressed);
}

// A compressed file's stored bytes: shifted back, then decoded.
std::optional<std::string> nancy_unpack(std::string_view stored) {
  std::string stream(stored);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(stream[i] - i);
  return lzss_decode(stream);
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

// The one file, named after the container C.DAT.
const StoredFile& nancy_single_file(const Files& files) {
  if (files.size() != 1 || files[0].name != "C.DAT.DAT") {
    throw std::invalid_argument("a single-file container holds one file named after it");
  }
  return files[0];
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

// ---- NANCY: the trees and files of the earlier games ("CIF TREE WayneSikes") ----

// Where a layout puts an entry's fields: the name, its own index, the data offset, the
// next entry of its hash chain, the compression (1 stored, 2 LZSS), the size, the
// compressed size.
struct CifLayout {
  uint16_t minor;
  size_t entry_size, name_width, index_at, offset_at, next_at, compression_at, size_at, packed_at;
};
const CifLayout kCif20 = {0, 38, 9, 9, 19, 36, 18, 23, 31};
const CifLayout kCifNancy2 = {1, 70, 9, 9, 51, 68, 50, 55, 63};
const CifLayout kCifNancy3 = {1, 94, 33, 33, 75, 92, 74, 79, 87};
const CifLayout kCifNancy6 = {1, 94, 33, 33, 35, 39, 80, 81, 89};

std::string wayne_sikes_header(const char* kind, uint16_t minor) {
  Bytes h;
  h.str("CIF ").str(kind).str(std::string_view(" WayneSikes\0", 12)).zeros(4);
  h.le16(2).le16(minor);
  return h.data();
}

// Stored files get compression 1, compressed ones 2 and their stream position-shifted.
std::string cif_tree(const CifLayout& layout, const Files& files) {
  Bytes c;
  c.str(wayne_sikes_header("TREE", layout.minor)).le16(static_cast<uint32_t>(files.size()));
  if (layout.minor != 0) c.le16(0);
  for (int slot = 0; slot < 1024; ++slot) c.le16(0xFFFF);
  uint32_t data = static_cast<uint32_t>(c.size() + layout.entry_size * files.size());
  std::string area;
  for (size_t i = 0; i < files.size(); ++i) {
    const StoredFile& f = files[i];
    std::string stored = f.compressed ? shifted(lzss_encode(f.data)) : f.data;
    std::string entry(layout.entry_size, '\0');
    Bytes fields;
    auto put = [&](size_t at, const std::string& bytes) { entry.replace(at, bytes.size(), bytes); };
    put(0, Bytes().field(f.name, layout.name_width - 1).data());
    put(layout.index_at, Bytes().le16(static_cast<uint32_t>(i)).data());
    put(layout.offset_at, Bytes().le32(data + static_cast<uint32_t>(area.size())).data());
    put(layout.next_at, Bytes().le16(0xFFFF).data());
    put(layout.compression_at, Bytes().u8(f.compressed ? 2 : 1).data());
    put(layout.size_at, Bytes().le32(static_cast<uint32_t>(f.data.size())).data());
    put(layout.packed_at, Bytes().le32(static_cast<uint32_t>(stored.size())).data());
    c.str(entry);
    area += stored;
  }
  return c.data() + area;
}

// One file, named after the container C.DAT; its fields follow the 28-byte prefix.
std::string cif_file(uint16_t minor, const StoredFile& f) {
  std::string stored = f.compressed ? shifted(lzss_encode(f.data)) : f.data;
  Bytes c;
  c.str(wayne_sikes_header("FILE", minor));
  if (minor != 0) c.zeros(32);  // the rectangles
  c.le16(640).le16(640).le16(480).u8(8).u8(f.compressed ? 2 : 1);
  c.le32(static_cast<uint32_t>(f.data.size())).le32(0).le32(static_cast<uint32_t>(stored.size()));
  c.u8(3);
  return c.data() + stored;
}

const Files kCifFiles = {{"FIRST", kText, true},
                         {"STORED", kSmall},
                         {"PAT", kMixed, true},
                         {"EMPTY", ""},
                         {"LAST", "a last stored file"}};

FormatRow cif_tree_row(const std::string& label, const CifLayout& layout);
FormatRow cif_file_row(const std::string& label, uint16_t minor);

// ---- the rows ----

const Files kFo1GameFiles = {
    {"ART\\A.TXT", kSmall},
    {"ART\\STREAM.TXT", kText, true},
    {"ART\\NOFLAGS.TXT", kMixed, true},
    {"SOUND\\CHAIN.TXT", kText + kMixed + kSpaces, true},
    {"SOUND\\SPACES.TXT", kSpaces, true},
    {"SOUND\\EMPTY.TXT", ""},
};

const Files kFo1Files = {
    {"ART\\INTRFACE\\A.TXT", kSmall},
    // Blocks that decode to more than 8000 bytes, or are more than 8000 bytes long.
    {"ART\\INTRFACE\\BIG.TXT", kText + kMixed, true},
    {"ART\\INTRFACE\\EMPTY.TXT", "", true},
    // Its block needs a fresh window: its spaces come from the initial ones.
    {"SOUND\\SPACES.TXT", kSpaces, true},
    {"SOUND\\NOTHING.BIN", ""},
};

// Stored blocks, a block that decodes to 60000 bytes, a last one of a few bytes.
const Files kFsFiles = {
    {"MAPS\\PLAIN.BIN", kMixed},
    {"DATA\\BLOCKS.TXT", text(60000, 9) + pattern(20000, 21) + kSmall, true},
    {"SND\\EMPTY.TXT", "", true},
    {"MAPS\\SPACES.TXT", kSpaces, true},
};

const Files kNancyFiles = {
    {"FIRST", kText, true}, {"SPACES", kSpaces, true}, {"PAT", kMixed, true}, {"BYTES", "A", true}};

Files stored(Files files) {
  for (StoredFile& f : files) f.compressed = false;
  return files;
}

const std::string kNancyLine = "NANCY\t A- Nancy Drew Series, DAT-/CIF-files";
const Cut kNancyHeader = {
    .label = "inside the header", .keep = 31, .tail = kNotRecognized, .code = 3};

std::vector<FormatRow> rows() {
  return {
      {.label = "FO1",
       .sw = "FO1",
       .automatic = false,
       .list_line = "FO1\t -- Fallout 1, DAT-files",
       .build = [](const Files& files) { return fo1_container(fo1_dirs(files)); },
       .files = kFo1Files,
       .signature_at = 11,
       .cuts = {{.label = "inside the header", .keep = 15, .tail = kNotRecognized, .code = 3},
                {.label = "inside the last block", .keep = -10, .whole = 3, .partial = true}},
       .view =
           [](const Files& files) {
             std::string view;
             fo1_container(fo1_dirs(files), &view);
             return view;
           }},
      {.label = "FO1_GAME",
       .sw = "FO1",
       .automatic = false,
       .list_line = "FO1\t -- Fallout 1, DAT-files",
       .build = [](const Files& files) { return fo1_container(fo1_game_dirs(files)); },
       .files = kFo1GameFiles,
       .signature_at = 11,
       .cuts = {{.label = "inside the header", .keep = 15, .tail = kNotRecognized, .code = 3},
                {.label = "inside the last stream", .keep = -10, .whole = 4, .partial = true}},
       .view =
           [](const Files& files) {
             std::string view;
             fo1_container(fo1_game_dirs(files), &view);
             return view;
           }},
      {.label = "FS",
       .sw = "FS",
       .automatic = false,
       .list_line = "FS\t -- Games by Havok/Cauldron,FS-files",
       .build = [](const Files& files) { return fs_of(files); },
       .files = kFsFiles,
       // Any other cut loses the directory's offset at the end; see TruncatedBlock.
       .cuts = {{.label = "to nothing", .keep = 0}},
       .view =
           [](const Files& files) {
             std::string view;
             fs_of(files, &view);
             return view;
           },
       .skip = {{Check::kTruncatedPrefix, "the directory is found through the last bytes"}}},
      {.label = "NANCY",
       .sw = "NANCY",
       .automatic = true,
       .list_line = kNancyLine,
       .build = [](const Files& files) { return nancy_tree_of(files); },
       .files = kNancyFiles,
       .cuts = {kNancyHeader,
                {.label = "inside the first stream",
                 .keep = 2080 + 94 * 4 + 2000,
                 .partial = true}},
       .decompress_mark = 'L',
       .unpack = nancy_unpack},
      {.label = "NANCY_STORED",
       .sw = "NANCY",
       .automatic = true,
       .list_line = kNancyLine,
       .build = [](const Files& files) { return nancy_tree_of(files); },
       .files = stored(kNancyFiles),
       .cuts = {kNancyHeader,
                {.label = "inside the last file", .keep = -1, .whole = 3, .partial = true}}},
      {.label = "NANCY_FILE_DIRECTORY",
       .sw = "NANCY",
       .automatic = true,
       .list_line = kNancyLine,
       .build =
           [](const Files& files) {
             bool compressed = false;
             std::vector<NancyFile> nancy = nancy_files(files, &compressed);
             return nancy_file_directory(nancy, compressed);
           },
       .files = kNancyFiles,
       // Any other cut loses the directory's distance at the end; see FileDirectoryCutOff.
       .cuts = {kNancyHeader},
       .decompress_mark = 'L',
       .unpack = nancy_unpack,
       .skip = {{Check::kTruncatedPrefix, "the directory is found through the last bytes"}}},
      {.label = "NANCY_SINGLE",
       .sw = "NANCY",
       .automatic = true,
       .list_line = kNancyLine,
       .build =
           [](const Files& files) { return nancy_single(nancy_single_file(files).data, true, 3); },
       .files = {{"C.DAT.DAT", kText, true}},
       .cuts = {kNancyHeader,
                // The output is created before its length is read.
                {.label = "inside the length", .keep = 78, .partial = true},
                {.label = "inside the stream", .keep = -10, .partial = true}},
       .decompress_mark = 'L',
       .unpack = nancy_unpack,
       .on_existing = OnExisting::kReaderEnds,
       .skip = {{Check::kEmpty, "always holds its one file, named after the container"}}},
  };
}

FormatRow cif_tree_row(const std::string& label, const CifLayout& layout) {
  return {.label = label,
          .sw = "NANCY",
          .automatic = true,
          .list_line = kNancyLine,
          .build = [layout](const Files& files) { return cif_tree(layout, files); },
          .files = kCifFiles,
          .cuts = {kNancyHeader,
                   {.label = "inside the last file", .keep = -1, .whole = 4, .partial = true}},
          .decompress_mark = 'L',
          .unpack = nancy_unpack};
}

FormatRow cif_file_row(const std::string& label, uint16_t minor) {
  return {.label = label,
          .sw = "NANCY",
          .automatic = true,
          .list_line = kNancyLine,
          .build = [minor](const Files& files) { return cif_file(minor, files.at(0)); },
          .files = {{"C.DAT.DAT", kText, true}},
          .cuts = {kNancyHeader, {.label = "inside the stream", .keep = -10, .partial = true}},
          .decompress_mark = 'L',
          .unpack = nancy_unpack,
          .on_existing = OnExisting::kReaderEnds,
          .skip = {{Check::kEmpty, "always holds its one file, named after the container"}}};
}

std::vector<FormatRow> all_rows() {
  std::vector<FormatRow> all = rows();
  all.push_back(cif_tree_row("NANCY_CIF20", kCif20));
  all.push_back(cif_tree_row("NANCY_CIF21_NANCY2", kCifNancy2));
  all.push_back(cif_tree_row("NANCY_CIF21_NANCY3", kCifNancy3));
  all.push_back(cif_tree_row("NANCY_CIF21_NANCY6", kCifNancy6));
  all.push_back(cif_file_row("NANCY_CIF_FILE20", 0));
  all.push_back(cif_file_row("NANCY_CIF_FILE21", 1));
  return all;
}

INSTANTIATE_TEST_SUITE_P(LzssCompressedFiles, FormatChecks, ::testing::ValuesIn(all_rows()),
                         row_name);

// ---- rules of single readers ----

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
  return s + summary(static_cast<uint32_t>(names.size()));
}

std::vector<Case> fo1_cases() {
  std::vector<Case> cases;
  const std::vector<Fo1Dir> bad = {{"D",
                                    {{"GOOD.TXT", 0x20, kSmall, {}},
                                     {"BAD.TXT", 0x30, "xx", {}},
                                     {"LATER.TXT", 0x20, "x", {}}}}};
  cases.push_back({"Fo1ObjectionableRecordType",
                   fo1_container(bad),
                   {"-FO1", "C.DAT"},
                   3,
                   kHit + "\r\nD\\GOOD.TXT\r\nD\\BAD.TXT" + kObjectionable + summary(2),
                   {{"C.DAT", fo1_container(bad)}, {"D/GOOD.TXT", kSmall}, {"D/BAD.TXT", ""}}});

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

  // The game's chains end on the file's size: the packed size may say more, or less.
  const std::string first = text(20000, 5), second = pattern(3000, 8);
  auto chain = [&](uint32_t size, int32_t packed_short) {
    Fo1File f{"CHAIN.TXT", 0x40, "", {{false, lzss_encode(first)}, {true, second}}};
    f.packed_short = static_cast<uint32_t>(packed_short);
    f.size = size;
    return std::vector<Fo1Dir>{{"D", {f, {"AFTER.TXT", 0x20, kSmall, {}}}}};
  };
  const uint32_t whole = static_cast<uint32_t>(first.size() + second.size());
  for (auto [label, size, packed_short, made] :
       {std::tuple{"Fo1ChainEndsOnItsSizeBeforeThePackedSize", whole - 1, -1000, first + second},
        std::tuple{"Fo1ChainEndsOnItsSizeAfterThePackedSize", whole, 3010, first + second},
        std::tuple{"Fo1ChainEndsOnItsSizeInsideItsFirstBlock", 100u, 0, first}}) {
    const std::string c = fo1_container(chain(size, packed_short));
    cases.push_back({label,
                     c,
                     {"-FO1", "C.DAT"},
                     0,
                     extracted({"D\\CHAIN.TXT", "D\\AFTER.TXT"}),
                     {{"C.DAT", c}, {"D/CHAIN.TXT", made}, {"D/AFTER.TXT", kSmall}}});
  }

  // Files of the root directory "." land in the output directory itself; a stream of no
  // bytes for a file that has a size holds the file as it is.
  const std::vector<Fo1Dir> root = {
      {".", {{"ROOT.TXT", 0x10, lzss_encode(kText), {}, 0, uint32_t(kText.size())}}},
      {"D", {{"PLAIN.TXT", 0x00, kSmall, {}, 0, uint32_t(kSmall.size())}}}};
  std::string root_container = fo1_container(root);
  // The plain file's packed size: none.
  root_container.replace(root_container.find("PLAIN.TXT") + 9 + 12, 4, std::string(4, '\0'));
  cases.push_back({"Fo1RootFilesAndStoredStreams",
                   root_container,
                   {"-FO1", "C.DAT"},
                   0,
                   extracted({".\\ROOT.TXT", "D\\PLAIN.TXT"}),
                   {{"C.DAT", root_container}, {"ROOT.TXT", kText}, {"D/PLAIN.TXT", kSmall}}});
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
  std::vector<Case> cases;

  // Directory number 3 of three names: the reader stops before that file.
  std::vector<FsFile> damaged = files;
  damaged[2].directory = 3;
  const std::string damaged_container = fs_container(dirs, damaged);
  cases.push_back(
      {"FsDirectoryNumberOutOfRange",
       damaged_container,
       {"/fs", "C.DAT"},
       0,
       kHit + "\r\nMAPS\\PLAIN.BIN\r\nDATA\\BLOCKS.TXT" + kDirectoryDamaged + summary(2),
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
                   kHit + "\r\nD\\CUT.TXT" + kPrematureEnd + summary(1),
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
  cases.push_back({"NancyPositionShift", tree, {"C.DAT"}, 0, out, with(tree)});
  const std::string v3 = nancy_tree(files, true, 3);
  cases.push_back({"NancyTreeVersion3", v3, {"C.DAT"}, 0, out, with(v3)});
  const std::string stored_directory = nancy_file_directory(files, false);
  cases.push_back(
      {"NancyFileDirectoryStored", stored_directory, {"C.DAT"}, 0, out, with(stored_directory)});
  const std::string single = nancy_single(kText, false, 3);
  cases.push_back({"NancySingleFileStored",
                   single,
                   {"C.DAT"},
                   0,
                   extracted({"C.DAT.DAT"}),
                   {{"C.DAT", single}, {"C.DAT.DAT", kText}}});

  std::string v4 = nancy_tree(files, true, 4);
  cases.push_back(
      {"NancyVersion4IsNotRecognized", v4, {"C.DAT"}, 3, kHit + kNotRecognized, {{"C.DAT", v4}}});
  // A tree of 70-byte entries cut before the index of its third entry keeps its layout.
  const std::string cut_tree = cif_tree(kCifNancy2, kCifFiles).substr(0, 2183);
  cases.push_back({"NancyCifTreeCutBeforeTheSecondProbe",
                   cut_tree,
                   {"-NANCY", "C.DAT"},
                   4,
                   kHit + "\r\nFIRST" + kPrematureEnd + summary(1),
                   {{"C.DAT", cut_tree}, {"FIRST", ""}}});
  // The earlier games' trees are version 2.0 or 2.1 (2.2 and 2.3 are read as 2.1).
  for (auto [major, minor] : {std::pair{2, 4}, std::pair{3, 1}}) {
    std::string other = cif_tree(kCifNancy6, {{"A", "a"}});
    other.replace(24, 4, Bytes().le16(major).le16(minor).data());
    cases.push_back({"NancyCifTreeVersion" + std::to_string(major) + std::to_string(minor),
                     other,
                     {"-NANCY", "C.DAT"},
                     3,
                     kHit + kNotRecognized,
                     {{"C.DAT", other}}});
  }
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

  // A directory whose second entry is cut off: no file of made-up length for the first.
  const std::string directory = nancy_file_directory(files, true);
  size_t directory_start = directory.size() - 4 - 4 - 4 * 37;
  std::string cut_directory = directory.substr(0, directory_start + 4 + 37 + 10);
  cut_directory += Bytes().le32(4 + 37 + 10).data();
  cases.push_back({"NancyFileDirectoryCutOff",
                   cut_directory,
                   {"C.DAT"},
                   4,
                   kHit + kPrematureEnd,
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

class LzssRules : public ::testing::TestWithParam<Case> {};

TEST_P(LzssRules, Run) {
  const Case& c = GetParam();
  ScratchDir dir;
  for (const auto& [name, bytes] : c.existing) write_file(dir / name, bytes);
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

INSTANTIATE_TEST_SUITE_P(LzssCompressedFiles, LzssRules, ::testing::ValuesIn(all_cases()),
                         [](const auto& param) { return param.param.name; });

// The fixtures are only as good as the encoder: it must round-trip through the decoder,
// and the test side's decoder must agree.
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
      EXPECT_TRUE(lzss_decode(packed) == plain);
    }
  }
  EXPECT_LT(lzss_encode(text(40000, 3)).size(), 20000u) << "text fixtures must compress";
  EXPECT_EQ(lzss_encode(kSpaces).substr(0, 3), std::string("\xFE\xDC\xFF", 3))
      << "leading spaces come from the window's initial spaces";
}

}  // namespace
}  // namespace kestrax::test
