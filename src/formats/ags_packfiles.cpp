// Adventure Game Studio "CLIB" packfiles: standalone or appended to the game's executable,
// with the data of the later versions spread over part files beside the container, and
// names or the whole directory scrambled.
#include <cstring>
#include <optional>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr std::string_view kTrailer("CLIB\x01\x02\x03\x04SIGE", 12);
constexpr uint32_t kHeader = 7;
constexpr uint8_t kNameKey[11] = {0x51, 0x6F, 0x02, 0xB3, 0x07, 0x54, 0x75, 0x72, 0x6E, 0x73, 0x6B};
constexpr uint32_t kSeedConstant = 9338638;

// Field widths of versions 10 to 15, and the windows of the zero-terminated names of
// versions 20 and 21.
constexpr uint32_t kFixedPartName = 20;
constexpr uint32_t kFixedFileName = 25;
constexpr uint32_t kPartNameWindow = 50;
constexpr uint32_t kFileNameWindow = 100;

bool known_version(uint8_t version) {
  switch (version) {
    case 6:
    case 10:
    case 11:
    case 15:
    case 20:
    case 21:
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
  uint32_t base;
  uint8_t version;
  std::optional<Scramble> scramble;
  uint64_t part_names = 0;
  uint32_t parts = 0;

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

  bool names_keyed() const { return version == 11 || version == 15 || version == 20; }
};

// Names of versions 11 to 20: each byte less the key byte of its place, until a decoded
// zero; a name without one fills its field.
void unkey_name(uint8_t* name, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) {
    name[i] = static_cast<uint8_t>(name[i] - kNameKey[i % sizeof kNameKey]);
    if (name[i] == 0) return;
  }
}

// The part file comes back to the container when the copy is done or the run unwinds.
struct PartInput {
  Run& run;
  ~PartInput() {
    run.input.current = &run.input.container;
    run.input.companion.close();
  }
};

// The part's name, in the directory of the container: the host's separator ends the
// directory, and separators in the stored name become the host's.
std::string_view part_path(Run& run, const uint8_t* name, size_t length) {
  std::string_view container = run.input.container_name;
  size_t cut = container.rfind('/');
  size_t directory = cut == std::string_view::npos ? 0 : cut + 1;
  directory = std::min(directory, kListMemorySize - 1 - length);
  uint8_t* path = run.list_memory.data();
  std::memcpy(path, container.data(), directory);
  for (size_t i = 0; i < length; ++i) path[directory + i] = name[i] == '\\' ? '/' : name[i];
  return {reinterpret_cast<const char*>(path), directory + length};
}

// Copies a file from part p: the part file named by part name p, which begins with the
// same header as the packfile.
void copy_from_part(Run& run, const Directory& dir, uint32_t part, uint32_t size, uint32_t offset) {
  // A part that the directory does not name.
  if (part >= dir.parts) objectionable();
  const uint8_t* name;
  size_t length;
  if (dir.version < 20) {
    name = dir.read(run, dir.part_names + uint64_t{kFixedPartName} * part, kFixedPartName);
    length = strnlen(reinterpret_cast<const char*>(name), kFixedPartName);
  } else {
    uint64_t at = dir.part_names;
    for (uint32_t p = 0; p < part; ++p) at += dir.terminated(run, at, kPartNameWindow);
    length = dir.terminated(run, at, kPartNameWindow) - 1;
    name = run.io_buffer.data();
  }
  std::string_view path = part_path(run, name, length);
  File file = open_input(run, path);
  if (!file.is_open()) cannot_open();

  PartInput input{run};
  run.input.companion = std::move(file);
  run.input.current = &run.input.companion;
  ReadResult header = read_lenient(run, kHeader);
  const uint8_t expected[6] = {'C', 'L', 'I', 'B', 0x1A, dir.version};
  uint32_t compared = std::min<uint32_t>(header.count, sizeof expected);
  if (std::memcmp(run.io_buffer.data(), expected, compared) != 0) format_mismatch();
  if (header.count < kHeader) premature_end();
  copy_to_output(run, size, offset);
}

void version6(Run& run, uint32_t base, uint8_t key) {
  uint16_t count = le16(read_strict_at(run, uint64_t{base} + 8, 2));
  // Tables and data that begin behind 4 GiB begin behind the container's end.
  uint64_t data = uint64_t{base} + 23 + 19 * uint64_t{count};
  if (data > UINT32_MAX) premature_end();
  uint32_t names = base + 23;
  uint32_t sizes = base + 23 + 13 * uint32_t{count};
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* name = read_at_cursor(run, names, 13);
    for (size_t i = 0; i < 13 && name[i] != 0; ++i) name[i] = static_cast<uint8_t>(name[i] - key);
    bool created = create_output(run, name, 13);
    uint32_t size = le32(read_at_cursor(run, sizes, 4));
    if (created) {
      if (data > UINT32_MAX) premature_end();
      copy_to_output(run, size, static_cast<uint32_t>(data));
    }
    data += size;
  }
}

void version10(Run& run, uint32_t base, uint8_t version) {
  Directory dir{.base = base, .version = version, .scramble = std::nullopt};
  uint64_t at = uint64_t{base} + kHeader;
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
  } else {
    for (uint32_t p = 0; p < dir.parts; ++p) at += dir.terminated(run, at, kPartNameWindow);
  }
  uint32_t count = dir.dword(run, at);
  at += 4;
  uint64_t names = at;
  if (version < 20) {
    at += uint64_t{kFixedFileName} * count;
  } else if (version == 20) {
    for (uint32_t k = 0; k < count; ++k) at += 2 + dir.read(run, at, 2)[0] / 5;
  } else {
    for (uint32_t k = 0; k < count; ++k) at += dir.terminated(run, at, kFileNameWindow);
  }
  uint64_t offsets = at;
  uint64_t sizes = offsets + 4 * uint64_t{count};
  uint64_t parts = sizes + 4 * uint64_t{count};

  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* name = run.io_buffer.data();
    uint32_t width;
    if (version < 20) {
      dir.read(run, names, kFixedFileName);
      width = kFixedFileName;
    } else if (version == 20) {
      width = dir.read(run, names, 2)[0] / 5u;
      dir.read(run, names + 2, width);
      names += 2;
    } else {
      width = dir.terminated(run, names, kFileNameWindow);
    }
    names += width;
    if (dir.names_keyed()) unkey_name(name, width);
    bool created = create_output(run, name, width);
    uint8_t part = dir.read(run, parts + k, 1)[0];
    uint32_t offset = dir.dword(run, offsets + 4 * uint64_t{k});
    uint32_t size = dir.dword(run, sizes + 4 * uint64_t{k});
    if (!created) continue;
    if (part == 0) {
      uint64_t position = uint64_t{base} + offset;
      if (position > UINT32_MAX) premature_end();
      copy_to_output(run, size, static_cast<uint32_t>(position));
    } else {
      copy_from_part(run, dir, part, size, offset);
    }
  }
}

}  // namespace

void AGS(Run& run) {
  if (read_lenient(run, kHeader).count < kHeader) format_mismatch();
  uint32_t base = 0;
  if (std::memcmp(run.io_buffer.data(), "CLIB", 4) != 0) {
    // Appended to an executable: the trailer at the end tells where the packfile begins.
    if (seek_input_from_end(run, -16) < 0) format_mismatch();
    if (read_lenient(run, 16).count < 16) format_mismatch();
    compare_signature(run, kTrailer, 4);
    base = le32(run.io_buffer.data());
    if (read_lenient_at(run, base, kHeader).count < kHeader) format_mismatch();
    compare_signature(run, "CLIB");
  }
  const uint8_t* header = run.io_buffer.data();
  uint8_t version = header[5];
  if (header[4] != 0x1A || !known_version(version)) format_mismatch();
  if (version >= 10 && header[6] != 0) format_mismatch();
  uint8_t key = header[6];
  format_recognised(run);
  if (version == 6) {
    version6(run, base, key);
  } else {
    version10(run, base, version);
  }
}

}  // namespace kestrax
