// Adventure Game Studio "CLIB" packfiles, standalone or appended to the game's executable:
//
//   "CLIB" 0x1A version byte6   (version 6: byte 6 is the names' key; later: 0)
//   version 6:  count, 13-byte names, sizes, filler, the data back to back
//   10 to 21:   [21: a seed that scrambles all that follows] part count and names, file
//               count and names (fixed fields, counted or zero-terminated, 11 to 20 keyed),
//               then offsets, sizes and part indexes in tables of their own
//   30:         flags, part count and names, file count, then per file a name, its part
//               index and 64-bit offset and size
//   appended:   ... base, "CLIB\x01\x02\x03\x04SIGE" at the end of the executable
//
// Files of part index 0 lie in the packfile (offsets from its base); the others in part
// files beside the container, which begin with the same header (offsets from their start).
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr std::string_view kTrailer("CLIB\x01\x02\x03\x04SIGE", 12);
constexpr uint32_t kHeader = 7;
constexpr uint8_t kNameKey[11] = {0x51, 0x6F, 0x02, 0xB3, 0x07, 0x54, 0x75, 0x72, 0x6E, 0x73, 0x6B};
// The key that the games' own packfiles are written with: the text "My\x01\xDE\x04Jibzle".
constexpr uint8_t kGameNameKey[11] = {0x4D, 0x79, 0x01, 0xDE, 0x04, 0x4A,
                                      0x69, 0x62, 0x7A, 0x6C, 0x65};
constexpr uint32_t kSeedConstant = 9338638;

// Field widths of versions 10 to 15, and the windows of the zero-terminated names of
// version 21.
constexpr uint32_t kFixedPartName = 20;
constexpr uint32_t kFixedFileName = 25;
constexpr uint32_t kPartNameWindow = 50;
constexpr uint32_t kFileNameWindow = 100;
// Version 20: the longest name that the engine accepts.
constexpr uint32_t kLongestCountedName = 100;
// Names of version 30, and part names of version 20, have no limit of their own; longer
// ones are cut to this many bytes.
constexpr uint32_t kWideNameWindow = 1024;
// Version 30: a file's part index, offset and size behind its name.
constexpr uint32_t kWideFields = 17;

bool known_version(uint8_t version) {
  switch (version) {
    case 6:
    case 10:
    case 11:
    case 15:
    case 20:
    case 21:
    case 30:
      return true;
    default:
      return false;
  }
}

// Version 21 scrambles the directory with a linear congruential generator that steps once
// per byte. Its state after n steps is an affine map of the start, so the key of any byte
// of the stream is found without stepping through the bytes before it.
struct Scramble {
  uint32_t start;
  uint64_t stream_begin;  // the container position of the stream's first byte

  uint32_t state_after(uint64_t steps) const {
    uint32_t mul = 1, add = 0;
    uint32_t a = 214013, c = 2531011;
    while (steps != 0) {
      if (steps & 1) {
        mul *= a;
        add = add * a + c;
      }
      c = c * a + c;
      a *= a;
      steps >>= 1;
    }
    return mul * start + add;
  }

  void descramble(uint8_t* bytes, uint32_t n, uint64_t position) const {
    uint32_t state = state_after(position - stream_begin);
    for (uint32_t i = 0; i < n; ++i) {
      state = state * 214013 + 2531011;
      bytes[i] = static_cast<uint8_t>(bytes[i] - (state >> 16));
    }
  }
};

// The directory of a packfile of version 10 or later; positions are container positions.
struct Directory {
  uint64_t base;
  uint8_t version;
  std::optional<Scramble> scramble;
  uint64_t part_names = 0;
  uint32_t parts = 0;
  // The key of the names, for the versions that encipher them.
  const uint8_t* key = nullptr;

  const uint8_t* read(Run& run, uint64_t position, uint32_t n) const {
    uint8_t* bytes = read_strict_at(run, position, n);
    if (scramble) scramble->descramble(bytes, n, position);
    return bytes;
  }
  uint32_t dword(Run& run, uint64_t position) const { return le32(read(run, position, 4)); }

  // The zero-terminated name at the position, left at the start of the IoBuffer; returns
  // its length with the zero. A name without its zero within the window is cut off by the
  // container's end or breaks the format's limits.
  uint32_t terminated(Run& run, uint64_t position, uint32_t window) const {
    ReadResult read = read_lenient_at(run, position, window);
    uint8_t* bytes = run.io_buffer.data();
    if (scramble) scramble->descramble(bytes, read.count, position);
    const void* zero = std::memchr(bytes, 0, read.count);
    if (!zero) premature_end();
    return static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - bytes) + 1;
  }
};

bool names_keyed(uint8_t version) {
  return version == 11 || version == 15 || version == 20;
}

// Names of versions 11 to 20: each byte less the key byte of its place, until a decoded
// zero; a name without one fills its field.
void unkey_name(uint8_t* name, uint32_t width, const uint8_t* key) {
  for (uint32_t i = 0; i < width; ++i) {
    name[i] = static_cast<uint8_t>(name[i] - key[i % sizeof kNameKey]);
    if (name[i] == 0) return;
  }
}

// Which key the names were enciphered with. The first key stays unless none of the names
// decodes to a plausible one with it and some do with the games' key: a name that ends in
// its field, after at least one byte and no control bytes.
class KeyChoice {
 public:
  void see(const uint8_t* stored, uint32_t width) {
    if (plausible(stored, width, kNameKey)) {
      first_ = true;
    } else if (plausible(stored, width, kGameNameKey)) {
      game_ = true;
    }
  }
  // Once one name fits the first key, no later name changes the choice.
  bool decided() const { return first_; }
  const uint8_t* key() const { return !first_ && game_ ? kGameNameKey : kNameKey; }

 private:
  static bool plausible(const uint8_t* stored, uint32_t width, const uint8_t* key) {
    for (uint32_t i = 0; i < width; ++i) {
      auto c = static_cast<uint8_t>(stored[i] - key[i % sizeof kNameKey]);
      if (c == 0) return i > 0;
      if (c < 0x20 || c == 0x7F) return false;
    }
    return false;
  }

  bool first_ = false;
  bool game_ = false;
};

// Versions 11 and 15: the names' fields lie back to back; as many as the container holds
// are looked at, a read at a time.
const uint8_t* fixed_names_key(Run& run, uint64_t names, uint32_t count) {
  constexpr uint32_t kPerRead = kIoBufferSize / kFixedFileName;
  KeyChoice keys;
  for (uint32_t k = 0; k < count && !keys.decided(); k += kPerRead) {
    uint32_t n = std::min(kPerRead, count - k);
    ReadResult r = read_lenient_at(run, names + uint64_t{kFixedFileName} * k, n * kFixedFileName);
    uint32_t whole = r.count / kFixedFileName;
    for (uint32_t i = 0; i < whole; ++i) {
      keys.see(run.io_buffer.data() + kFixedFileName * i, kFixedFileName);
    }
    if (whole < n) break;
  }
  return keys.key();
}

// A version 20 name at the position: a 16-bit length field, five times the name's bytes,
// and the bytes. Returns their number.
uint32_t counted_name(Run& run, uint64_t position, KeyChoice& keys) {
  ReadResult r = read_lenient_at(run, position, 2 + kLongestCountedName);
  if (r.count < 2) premature_end();
  uint32_t width = le16(run.io_buffer.data()) / 5u;
  // The engine refuses longer names: no packfile of its own holds one.
  if (width > kLongestCountedName) objectionable();
  if (r.count < 2 + width) premature_end();
  keys.see(run.io_buffer.data() + 2, width);
  return width;
}

// The part's name, in the directory of the container: the host's separator ends the
// directory, and separators in the stored name become the host's.
std::string part_path(Run& run, const uint8_t* name, size_t length) {
  std::string_view container = run.input.container_name;
  size_t cut = container.rfind('/');
  std::string path(container.substr(0, cut == std::string_view::npos ? 0 : cut + 1));
  for (size_t i = 0; i < length; ++i) path += name[i] == '\\' ? '/' : static_cast<char>(name[i]);
  return path;
}

// The reads of a part file's header come back to the container when done or when the run
// unwinds.
struct ReadingPart {
  Run& run;
  ReadingPart(Run& r, const File& part) : run(r) { run.input.current = &part; }
  ReadingPart(const ReadingPart&) = delete;
  ReadingPart& operator=(const ReadingPart&) = delete;
  ~ReadingPart() { run.input.current = &run.input.container; }
};

// The part files the walk has opened: each stays open for the walk, as its files' pieces
// are read from it.
class PartFiles {
 public:
  explicit PartFiles(const Directory& dir) : dir_(dir) {}

  // The part file named by the index's part name, which begins with the same header as the
  // packfile; it is opened and its header checked at its first file.
  const File& part(Run& run, uint32_t index) {
    // A part that the directory does not name.
    if (index >= dir_.parts) objectionable();
    auto known = open_.find(index);
    if (known != open_.end()) return known->second;
    File file = open_input(run, path(run, index));
    if (!file.is_open()) cannot_open();
    const File& opened = open_.emplace(index, std::move(file)).first->second;
    ReadingPart reading{run, opened};
    ReadResult header = read_lenient(run, kHeader);
    const uint8_t expected[6] = {'C', 'L', 'I', 'B', 0x1A, dir_.version};
    uint32_t compared = std::min<uint32_t>(header.count, sizeof expected);
    // The packfile was recognised already: a part of another kind ends the run.
    if (std::memcmp(run.io_buffer.data(), expected, compared) != 0) not_recognized();
    if (header.count < kHeader) premature_end();
    return opened;
  }

 private:
  std::string path(Run& run, uint32_t index) const {
    const uint8_t* name;
    size_t length;
    if (dir_.version < 20) {
      name = dir_.read(run, dir_.part_names + uint64_t{kFixedPartName} * index, kFixedPartName);
      length = strnlen(reinterpret_cast<const char*>(name), kFixedPartName);
    } else if (dir_.version != 21) {
      // Unscrambled part names run to their zero byte, however long: the engine writes up
      // to 50 characters and reads the whole name.
      uint64_t at = dir_.part_names;
      for (uint32_t p = 0; p < index; ++p) read_table_name(run, at, kWideNameWindow);
      length = read_table_name(run, at, kWideNameWindow);
      name = run.io_buffer.data();
    } else {
      uint64_t at = dir_.part_names;
      for (uint32_t p = 0; p < index; ++p) at += dir_.terminated(run, at, kPartNameWindow);
      length = dir_.terminated(run, at, kPartNameWindow) - 1;
      name = run.io_buffer.data();
    }
    return part_path(run, name, length);
  }

  const Directory& dir_;
  std::map<uint32_t, File> open_;
};

// A file of part 0 lies in the packfile, at the sum of the base and its offset; any other
// in its part file.
void copy_file(Run& run, PartFiles& parts, uint32_t part, uint64_t offset, uint64_t size) {
  if (part == 0) {
    copy_to_output(run, stored_piece(offset, size));
    return;
  }
  Piece piece = stored_piece(offset, size);
  piece.source = &parts.part(run, part);
  copy_to_output(run, piece);
}

void version6(Run& run, uint64_t base, uint8_t key) {
  uint16_t count = le16(read_strict_at(run, base + 8, 2));
  uint64_t names = base + 23;
  uint64_t sizes = names + 13 * uint64_t{count};
  uint64_t data = names + 19 * uint64_t{count};
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* name = read_strict_at(run, names + 13 * uint64_t{k}, 13);
    for (size_t i = 0; i < 13 && name[i] != 0; ++i) name[i] = static_cast<uint8_t>(name[i] - key);
    bool created = create_output(run, name, 13);
    uint32_t size = le32(read_strict_at(run, sizes + 4 * uint64_t{k}, 4));
    if (created) copy_to_output(run, stored_piece(data, size));
    data += size;
  }
}

void version10(Run& run, uint64_t base, uint8_t version) {
  Directory dir{.base = base, .version = version, .scramble = std::nullopt};
  uint64_t at = base + kHeader;
  if (version == 21) {
    uint32_t seed = le32(read_strict_at(run, at, 4));
    at += 4;
    dir.scramble = Scramble{seed + kSeedConstant, at};
  }
  dir.parts = dir.dword(run, at);
  at += 4;
  dir.part_names = at;
  if (version < 20) {
    at += uint64_t{kFixedPartName} * dir.parts;
  } else if (version == 20) {
    for (uint32_t p = 0; p < dir.parts; ++p) read_table_name(run, at, kWideNameWindow);
  } else {
    for (uint32_t p = 0; p < dir.parts; ++p) at += dir.terminated(run, at, kPartNameWindow);
  }
  uint32_t count = dir.dword(run, at);
  at += 4;
  uint64_t names = at;
  if (version < 20) {
    if (names_keyed(version)) dir.key = fixed_names_key(run, names, count);
    at += uint64_t{kFixedFileName} * count;
  } else if (version == 20) {
    KeyChoice keys;
    for (uint32_t k = 0; k < count; ++k) at += 2 + counted_name(run, at, keys);
    dir.key = keys.key();
  } else {
    for (uint32_t k = 0; k < count; ++k) at += dir.terminated(run, at, kFileNameWindow);
  }
  uint64_t offsets = at;
  uint64_t sizes = offsets + 4 * uint64_t{count};
  uint64_t parts = sizes + 4 * uint64_t{count};
  PartFiles part_files{dir};

  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* name = run.io_buffer.data();
    uint32_t width;
    if (version < 20) {
      dir.read(run, names, kFixedFileName);
      width = kFixedFileName;
    } else if (version == 20) {
      // The whole length field counts: names of 51 bytes and more have a high byte.
      width = le16(dir.read(run, names, 2)) / 5u;
      dir.read(run, names + 2, width);
      names += 2;
    } else {
      width = dir.terminated(run, names, kFileNameWindow);
    }
    names += width;
    if (dir.key) unkey_name(name, width, dir.key);
    bool created = create_output(run, name, width);
    uint8_t part = dir.read(run, parts + k, 1)[0];
    uint32_t offset = dir.dword(run, offsets + 4 * uint64_t{k});
    uint32_t size = dir.dword(run, sizes + 4 * uint64_t{k});
    if (!created) continue;
    copy_file(run, part_files, part, part == 0 ? base + offset : offset, size);
  }
}

// Version 30: offsets and sizes of 64 bits, zero-terminated names, and a record of name,
// part index, offset and size for each file.
void version30(Run& run, uint64_t base) {
  Directory dir{.base = base, .version = 30, .scramble = std::nullopt};
  // Behind the header, 4 bytes of flags that say nothing about the layout.
  uint64_t at = base + kHeader + 4;
  dir.parts = le32(read_strict_at(run, at, 4));
  at += 4;
  dir.part_names = at;
  for (uint32_t p = 0; p < dir.parts; ++p) read_table_name(run, at, kWideNameWindow);
  uint32_t count = le32(read_strict_at(run, at, 4));
  at += 4;
  PartFiles part_files{dir};
  for (uint32_t k = 0; k < count; ++k) {
    size_t length = read_table_name(run, at, kWideNameWindow);
    // The name stays in the IoBuffer for the create.
    uint8_t fields[kWideFields];
    if (!run.input.current->seek(at)) read_error();
    read_into(run, fields, kWideFields, true);
    at += kWideFields;
    if (!create_output(run, run.io_buffer.data(), length)) continue;
    uint8_t part = fields[0];
    uint64_t offset = le64(fields + 1);
    uint64_t size = le64(fields + 9);
    // A sum that would wrap lies beyond any container as well.
    uint64_t place = part != 0 ? offset : offset > UINT64_MAX - base ? UINT64_MAX : base + offset;
    copy_file(run, part_files, part, place, size);
  }
}

// A packfile appended to an executable: the trailer at the end says where it begins.
// Version 30 keeps that base in the 8 bytes before the trailer's signature, the older
// versions in the 4 before it; the 8-byte base counts only where a packfile begins. Leaves
// the packfile's header in the IoBuffer.
uint64_t appended_base(Run& run) {
  int64_t end = seek_input_end(run);
  if (end < 16) format_mismatch();
  if (read_lenient_at(run, static_cast<uint64_t>(end) - 16, 16).count < 16) format_mismatch();
  compare_signature(run, kTrailer, 4);
  uint32_t narrow = le32(run.io_buffer.data());
  if (end >= 20 && read_lenient_at(run, static_cast<uint64_t>(end) - 20, 8).count == 8) {
    uint64_t wide = le64(run.io_buffer.data());
    if (wide > 0 && wide < static_cast<uint64_t>(end) - 12 &&
        read_lenient_at(run, wide, kHeader).count == kHeader &&
        std::memcmp(run.io_buffer.data(), "CLIB\x1A", 5) == 0) {
      return wide;
    }
  }
  if (read_lenient_at(run, narrow, kHeader).count < kHeader) format_mismatch();
  compare_signature(run, "CLIB");
  return narrow;
}

}  // namespace

void AGS(Run& run) {
  if (read_lenient(run, kHeader).count < kHeader) format_mismatch();
  uint64_t base = 0;
  if (std::memcmp(run.io_buffer.data(), "CLIB", 4) != 0) base = appended_base(run);
  const uint8_t* header = run.io_buffer.data();
  uint8_t version = header[5];
  if (header[4] != 0x1A || !known_version(version)) format_mismatch();
  if (version >= 10 && header[6] != 0) format_mismatch();
  uint8_t key = header[6];
  format_recognised(run);
  if (version == 6) {
    version6(run, base, key);
  } else if (version == 30) {
    version30(run, base);
  } else {
    version10(run, base, version);
  }
}

}  // namespace kestrax
