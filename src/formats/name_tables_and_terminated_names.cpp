// Directories whose names do not sit in fixed fields: a name table behind the directory
// (NOC, SBPAK), a list of strings (TUROK2), names that end each entry (PATR2, SS2), a tree
// of nested entries (YRF), and directory and file names joined (PKR). SBPAK scrambles its
// header, directory, names and most of its data.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <vector>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// The bytes before the first NUL among count bytes, or count without one.
size_t name_length_in(const uint8_t* bytes, size_t count) {
  const void* zero = std::memchr(bytes, 0, count);
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : count;
}

bool is_letter(uint8_t byte, char lower) {
  return (byte | 0x20) == lower;
}

// The name ends in a dot and the three letters, in any case.
bool has_extension(const uint8_t* name, size_t length, const char (&extension)[4]) {
  return length >= 4 && name[length - 4] == '.' && is_letter(name[length - 3], extension[0]) &&
         is_letter(name[length - 2], extension[1]) && is_letter(name[length - 1], extension[2]);
}

// ---- YRF ----

// Paths are built in the first block of the list memory; the create service gets a copy in
// the second, since it rewrites the name it is given.
constexpr size_t kYrfPath = kIoBufferSize;
constexpr size_t kYrfNameWidth = 260;

// ---- PKR ----

constexpr uint32_t kPkrBzip2 = 1;
constexpr uint32_t kPkrWavPack = 2;
constexpr uint32_t kPkrAsStored = 0xFFFFFFFE;
constexpr size_t kPkrNameWidth = 260;

// The output name: the joined directory and file name, marked by the compression the file
// is left in, and cut to the width the create service is given.
size_t pkr_output_name(const uint8_t* joined, size_t length, uint32_t type, uint8_t* out) {
  std::string_view suffix = ".KNU";
  if (type == kPkrAsStored) {
    suffix = "";
  } else if (type == kPkrBzip2) {
    suffix = ".bz2";
  } else if (type == kPkrWavPack && has_extension(joined, length, "wav")) {
    // x.wav becomes x.wv: the "a" gives way to the "v".
    length -= 2;
    suffix = "v";
  } else if (type == kPkrWavPack) {
    suffix = ".wv";
  }
  size_t n = std::min(length, kPkrNameWidth);
  std::memcpy(out, joined, n);
  size_t s = std::min(suffix.size(), kPkrNameWidth - n);
  std::memcpy(out + n, suffix.data(), s);
  out[n + s] = 0;
  return n + s;
}

// ---- SBPAK ----

constexpr std::string_view kSbpakSignature("SBPAK V 1.0\r\n\0\0\0", 16);
constexpr uint32_t kSbpakHeader = 52;
constexpr uint32_t kSbpakRecord = 16;
// Two bytes before the name, up to 259 name bytes and the zero that ends them.
constexpr uint32_t kSbpakNameWindow = 262;

struct Sbpak {
  uint8_t key = 0;  // XORed into the header, the directory and the data
  uint32_t count = 0;
  uint32_t base = 0;   // where file offsets count from; the name table ends there
  uint64_t names = 0;  // the name table
};

struct SbpakRecord {
  uint32_t size;
  uint32_t offset;
  uint32_t name_position;
};

SbpakRecord read_sbpak_record(Run& run, const Sbpak& pak, uint32_t k) {
  uint8_t* r = read_strict_at(run, kSbpakHeader + uint64_t{kSbpakRecord} * k, kSbpakRecord);
  for (uint32_t i = 0; i < kSbpakRecord; ++i) r[i] ^= pak.key;
  return {le32(r), le32(r + 4), r[8] | r[9] << 8 | static_cast<uint32_t>(r[10]) << 16};
}

// Reads a record's stored name into the IoBuffer: the bytes that lie inside the name table.
size_t read_sbpak_name(Run& run, const Sbpak& pak, const SbpakRecord& record) {
  uint64_t at = pak.names + record.name_position;
  ReadResult r = read_lenient_at(run, at, kSbpakNameWindow);
  uint64_t in_table = pak.base > at ? pak.base - at : 0;
  return static_cast<size_t>(std::min<uint64_t>(r.count, in_table));
}

// Each name byte is XORed with the name constant and lowered by its distance to the data
// base. Returns where the plain name's zero lies (3 or later), or 0 when the bytes hold no
// such name of printable characters.
size_t sbpak_plain_end(const uint8_t* stored, size_t count, uint8_t constant, uint32_t shift) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t plain = static_cast<uint8_t>((stored[i] ^ constant) + shift - i);
    if (i < 2) continue;
    if (plain == 0 && i >= 3) return i;
    if (plain < 0x20 || plain > 0x7E) return 0;
  }
  return 0;
}

uint32_t sbpak_shift(const Sbpak& pak, const SbpakRecord& record) {
  return static_cast<uint32_t>(pak.base - pak.names - record.name_position);
}

// The name constant is not kept in the container: it is the value under which every name
// comes out as printable text that ends inside the name table.
uint8_t sbpak_name_constant(Run& run, const Sbpak& pak) {
  std::bitset<256> possible;
  possible.set();
  for (uint32_t k = 0; k < pak.count; ++k) {
    SbpakRecord record = read_sbpak_record(run, pak, k);
    size_t count = read_sbpak_name(run, pak, record);
    uint32_t shift = sbpak_shift(pak, record);
    for (uint32_t c = 0; c < 256; ++c) {
      if (possible[c] &&
          sbpak_plain_end(run.io_buffer.data(), count, static_cast<uint8_t>(c), shift) == 0) {
        possible.reset(c);
      }
    }
    if (possible.none()) objectionable();
  }
  for (uint32_t c = 0; c < 256; ++c) {
    if (possible[c]) return static_cast<uint8_t>(c);
  }
  return 0;
}

bool unscramble_chunk(Run& run, void* context, uint16_t length, bool) {
  uint8_t key = *static_cast<const uint8_t*>(context);
  uint8_t* bytes = run.io_buffer.data();
  for (uint16_t i = 0; i < length; ++i) bytes[i] ^= key;
  return true;
}

}  // namespace

void NOC(Run& run) {
  const uint8_t* h = probe_header(run, 96);
  compare_signature(run, "POD2");
  if (le32(h + 4) == 0) format_mismatch();
  format_recognised(run);
  uint32_t count = le32(h + 88);
  uint64_t names = 96 + uint64_t{20} * count;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    const uint8_t* entry = read_strict_at(run, 96 + uint64_t{20} * i, 20);
    uint64_t name_at = names + le32(entry);
    uint32_t size = le32(entry + 4);
    uint32_t offset = le32(entry + 8);
    ReadResult r = read_lenient_at(run, name_at, 260);
    item = {.name = run.io_buffer.data(),
            .name_width = name_length_in(run.io_buffer.data(), r.count),
            .offset = offset,
            .size = size};
    return true;
  });
}

void PATR2(Run& run) {
  const uint8_t* h = probe_header(run, 48);
  compare_signature(run, "ASCARON_ARCHIVE V0.9");
  format_recognised(run);
  uint16_t count = le16(h + 40);
  uint32_t position = 48;
  walk_items(run, count, [&](uint32_t, Item& item) {
    const uint8_t* head = read_strict_at(run, position, 12);
    uint32_t offset = le32(head);
    uint32_t size = le32(head + 4);
    position += 12;
    size_t length = read_zero_terminated_name(run, position, 0);
    item = {
        .name = run.io_buffer.data(), .name_width = length + 13, .offset = offset, .size = size};
    return true;
  });
}

void SS2(Run& run) {
  const uint8_t* h = probe_header(run, 8);
  compare_signature(run, "BIGF");
  format_recognised(run);
  uint32_t pointer = le32(h + 4);
  int64_t end = int64_t{pointer} - 8;
  uint64_t position = le32(read_strict_at(run, pointer, 4));
  // A directory that starts where it ends holds nothing.
  if (static_cast<int64_t>(position) == end) return;
  do {
    const uint8_t* head = read_strict_at(run, position, 8);
    uint32_t offset = le32(head);
    uint32_t size = le32(head + 4);
    // The name is looked for only up to the directory's end.
    int64_t left = end - static_cast<int64_t>(position);
    uint32_t window = left < 0 ? 260 : static_cast<uint32_t>(std::min<int64_t>(260, left));
    uint8_t* name = read_strict(run, window);
    size_t length = name_length_in(name, window);
    name[length] = 0;
    position += 8 + length + 1;
    if (create_output(run, name, length)) copy_to_output(run, size, offset);
  } while (static_cast<int64_t>(position) < end);
}

void TUROK2(Run& run) {
  // No signature to test.
  format_recognised(run);
  const uint8_t* h = read_strict(run, 8);
  uint32_t entries = le32(h);
  uint32_t data_length = le32(h + 4);
  int64_t container_size = seek_input_end(run);
  if (container_size < 0) read_error();
  // The data area is the end of the container; a length larger than the container puts it
  // before its start, where every copy is past the end.
  int64_t data = container_size - data_length;
  uint64_t name_at = 12 + uint64_t{8} * entries;
  uint16_t count = static_cast<uint16_t>(entries);
  for (uint32_t k = 0; k < count; ++k) {
    // The last names may lie close to the end of the container: what is there is read.
    ReadResult r = read_lenient_at(run, name_at, 64);
    uint8_t* name = run.io_buffer.data();
    size_t length = name_length_in(name, r.count);
    if (length == r.count && r.count < 64) premature_end();
    name_at += length + 1;
    if (!create_output(run, name, 64)) continue;
    const uint8_t* entry = read_strict_at(run, 8 + uint64_t{8} * k, 8);
    copy_from_sum(run, le32(entry + 4), static_cast<uint64_t>(data + le32(entry)));
  }
}

void YRF(Run& run) {
  const uint8_t* h = probe_header(run, 22);
  compare_signature(run, "YRSFW");
  format_recognised(run);
  uint64_t position = le32(h + 13);

  // Every level adds at least its separator to the path, so the path's room bounds the
  // depth.
  struct Level {
    uint32_t left;  // entries still to walk at the enclosing level
    uint32_t prefix;
  };
  std::vector<Level> levels;
  levels.reserve(kYrfPath);
  uint8_t* path = run.list_memory.data();
  uint8_t* name = path + kYrfPath;
  uint32_t left = 1;  // the root entry
  uint32_t prefix = 0;
  while (true) {
    if (left == 0) {
      left = levels.back().left;
      prefix = levels.back().prefix;
      levels.pop_back();
    } else {
      const uint8_t* head = read_strict_at(run, position, 4);
      bool directory = le16(head) == 0;
      uint32_t length = le16(head + 2);
      // Room for the separator or the terminator behind the name.
      if (prefix + length + 1 >= kYrfPath) objectionable();
      read_into(run, path + prefix, length, true);
      if (directory) {
        // The count is a dword of which the low 16 bits are used.
        uint32_t count = le16(read_strict(run, 4));
        position += 8 + length;
        levels.push_back({left - 1, prefix});
        left = count;
        prefix += length;
        path[prefix++] = '\\';
        continue;
      }
      const uint8_t* fields = read_strict(run, 8);
      uint32_t size = le32(fields);
      uint32_t offset = le32(fields + 4);
      position += 12 + length;
      --left;
      uint32_t end = prefix + length;
      std::memcpy(name, path, end);
      name[end] = 0;
      if (create_output(run, name, kYrfNameWidth)) copy_to_output(run, size, offset);
    }
    if (levels.empty()) return;
  }
}

void PKR(Run& run) {
  const uint8_t* h = probe_header(run, 8);
  compare_signature(run, "PKR3");
  uint32_t directory = le32(h + 4);
  if (read_lenient_at(run, directory, 12).count != 12) format_mismatch();
  const uint8_t* d = run.io_buffer.data();
  if (le32(d) != 4) format_mismatch();
  uint32_t directories = le32(d + 4);
  uint32_t files = le32(d + 8);
  format_recognised(run);

  // The name fields' width is what the container's size leaves for them.
  uint64_t records = uint64_t{directory} + 12;
  uint64_t names_of = uint64_t{directories} + files;
  if (names_of == 0) return;
  int64_t container_size = seek_input_end(run);
  if (container_size < 0) read_error();
  int64_t name_bytes = container_size - static_cast<int64_t>(records) - 8 * int64_t{directories} -
                       20 * int64_t{files};
  if (name_bytes < 0) premature_end();
  uint64_t width = static_cast<uint64_t>(name_bytes) / names_of;
  // Records that do not fit the IoBuffer have no names of any use.
  if (width + 20 > kIoBufferSize) objectionable();
  uint32_t nl = static_cast<uint32_t>(width);
  uint64_t file_records = records + uint64_t{nl + 8} * directories;

  // Directory name and file name joined in the list memory (each at most a field wide); the
  // create service gets the output name apart, since it rewrites the name it is given.
  uint8_t* joined = run.list_memory.data();
  std::array<uint8_t, kPkrNameWidth + 1> name;
  uint64_t walked = 0;
  for (uint32_t i = 0; i < directories; ++i) {
    // A directory record is read with as many bytes as a file record, though it is 12
    // shorter: behind the last one, with no file records, the container may end.
    ReadResult r = read_lenient_at(run, records + uint64_t{nl + 8} * i, nl + 20);
    if (r.count < nl + 8) premature_end();
    const uint8_t* record = run.io_buffer.data();
    size_t prefix = name_length_in(record, nl);
    std::memcpy(joined, record, prefix);
    uint32_t first = le32(record + nl);
    uint32_t count = le32(record + nl + 4);
    for (uint32_t j = 0; j < count; ++j) {
      const uint8_t* file =
          read_strict_at(run, file_records + (uint64_t{first} + j) * (nl + 20), nl + 20);
      // Each file record belongs to one directory: a walk that takes more records than
      // there are shares them among directories, and would go over the table again and
      // again.
      if (++walked > files) objectionable();
      size_t file_name = name_length_in(file, nl);
      std::memcpy(joined + prefix, file, file_name);
      pkr_output_name(joined, prefix + file_name, le32(file + nl + 4), name.data());
      uint32_t offset = le32(file + nl + 8);
      uint32_t size = le32(file + nl + 16);
      // Stored as they are, compressed or not.
      if (create_output(run, name.data(), kPkrNameWidth)) copy_to_output(run, size, offset);
    }
  }
}

void SBPAK(Run& run) {
  uint8_t* h = probe_header(run, kSbpakHeader);
  compare_signature(run, kSbpakSignature);
  format_recognised(run);
  // The data key is not kept either: both the entry count and the data base have a top
  // byte of 0, so their scrambled top bytes are the key.
  Sbpak pak{.key = h[39]};
  if (h[47] != pak.key) objectionable();
  for (uint32_t i = 16; i < kSbpakHeader; ++i) h[i] ^= pak.key;
  pak.count = le32(h + 36);
  pak.base = le32(h + 44);
  pak.names = kSbpakHeader + uint64_t{kSbpakRecord} * pak.count;
  if (pak.names > pak.base) objectionable();
  int64_t container_size = seek_input_end(run);
  if (container_size < 0) read_error();
  if (pak.base > container_size) premature_end();

  uint8_t constant = sbpak_name_constant(run, pak);
  uint8_t* name = run.list_memory.data();
  for (uint32_t k = 0; k < pak.count; ++k) {
    SbpakRecord record = read_sbpak_record(run, pak, k);
    size_t count = read_sbpak_name(run, pak, record);
    const uint8_t* stored = run.io_buffer.data();
    uint32_t shift = sbpak_shift(pak, record);
    size_t end = sbpak_plain_end(stored, count, constant, shift);
    if (end == 0) objectionable();
    // The name is kept back to front behind two bytes of its own.
    size_t length = end - 2;
    for (size_t i = 2; i < end; ++i) {
      name[end - 1 - i] = static_cast<uint8_t>((stored[i] ^ constant) + shift - i);
    }
    name[length] = 0;
    bool scrambled = !has_extension(name, length, "bik");
    if (!create_output(run, name, length)) continue;
    if (scrambled) {
      set_chunk_processor(run, {unscramble_chunk, &pak.key});
    } else {
      select_stored(run);
    }
    copy_from_sum(run, record.size, uint64_t{pak.base} + record.offset);
  }
}

}  // namespace kestrax
