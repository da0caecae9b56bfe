// Containers whose entries hold no names: the names lie in a table of their own inside the
// container (DK2, LAB, LB2, MIX, H2AGG), or the whole directory lies in a file beside it
// (LHOG, MESSIAH, NAM67). Everything is stored.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// ---- names in a table of their own ----

// A place that grows with the entry count: at + per_entry * count.
struct Scaled {
  uint64_t at;
  uint64_t per_entry;
  uint64_t of(uint32_t count) const { return at + per_entry * count; }
};

// A signature, a count, the offsets and sizes in one table or two, and zero-terminated names
// one after another in entry order.
struct ZeroTerminatedNames {
  std::string_view signature;
  uint32_t header;  // bytes read for recognition
  uint16_t count_at;
  bool count_16_bits;
  Scaled names;
  Scaled offsets;
  uint32_t offset_stride;
  Scaled sizes;
  uint32_t size_stride;
  uint32_t name_window;  // a name's bytes that are kept, its zero byte excluded
};

constexpr ZeroTerminatedNames kLab = {.signature = "LABN",
                                      .header = 16,
                                      .count_at = 8,
                                      .count_16_bits = true,
                                      .names = {16, 16},
                                      .offsets = {20, 0},
                                      .offset_stride = 16,
                                      .sizes = {24, 0},
                                      .size_stride = 16,
                                      .name_window = 16};
constexpr ZeroTerminatedNames kLb2 = {.signature = "SKNKTREE010A",
                                      .header = 20,
                                      .count_at = 12,
                                      .count_16_bits = false,
                                      .names = {20, 16},
                                      .offsets = {20, 0},
                                      .offset_stride = 4,
                                      .sizes = {20, 4},
                                      .size_stride = 4,
                                      .name_window = 64};

// The walk over a recognised container whose header is at h.
void walk_zero_terminated_names(Run& run, const ZeroTerminatedNames& format, const uint8_t* h) {
  uint32_t count = format.count_16_bits ? le16(h + format.count_at) : le32(h + format.count_at);
  uint64_t names = format.names.of(count);
  // A name table that ends the container is complete: the names are read leniently, and
  // only a name cut off before its zero byte is an early end.
  walk_name_table(run,
                  {.count = count,
                   .offsets = format.offsets.of(count),
                   .offset_stride = format.offset_stride,
                   .sizes = format.sizes.of(count),
                   .size_stride = format.size_stride},
                  [&](uint32_t) {
                    size_t length = read_table_name(run, names, format.name_window);
                    return TableName{run.io_buffer.data(), length};
                  });
}

void read_zero_terminated_names(Run& run, const ZeroTerminatedNames& format) {
  const uint8_t* h = probe_header(run, format.header);
  compare_signature(run, format.signature);
  format_recognised(run);
  walk_zero_terminated_names(run, format, h);
}

// ---- LucasArts' own LAB layouts ----

// The games' LAB files give each entry the offset of its name in the name table, whose size
// stands at 12: Grim Fandango and Outlaws put the entries at 16 and the table behind them;
// Escape from Monkey Island puts the entries at 20 and the table where the field at 16 says
// (less a constant), with each name byte but the zero XOR 0x96.
struct LabLayout {
  uint64_t entries;
  uint64_t table;
  uint32_t table_size;
  uint32_t count;
  bool xored;
};

constexpr uint32_t kLabHeader = 16;
constexpr uint32_t kLabEntry = 16;
constexpr uint32_t kEmiTableBias = 0x13D0F;
constexpr uint8_t kEmiNameXor = 0x96;
// Longer names are cut to this many bytes.
constexpr uint32_t kLabNameWindow = 1024;
// No directory's name table is taken to be larger than this for each entry.
constexpr uint64_t kLabTablePerEntry = 4096;

// Whether the layout's fields agree with each other: entries inside the container, a name
// table behind them of a size that names can have, and name offsets inside it that are
// not all alike (a lone entry's is 0). Entries that hold no name offsets, only bytes that
// nothing reads, seldom have fields that agree so; their names follow one another.
bool lab_layout_holds(Run& run, const LabLayout& l, uint64_t container_size) {
  const uint64_t entries_end = l.entries + uint64_t{kLabEntry} * l.count;
  if (l.count == 0 || l.table_size == 0 || entries_end > container_size || l.table < entries_end ||
      l.table_size > kLabTablePerEntry * l.count) {
    return false;
  }
  constexpr uint32_t kPerRead = kIoBufferSize / kLabEntry;
  uint32_t first = 0;
  bool differ = false;
  for (uint32_t i = 0; i < l.count; i += kPerRead) {
    uint32_t n = std::min(kPerRead, l.count - i);
    const uint8_t* e = read_strict_at(run, l.entries + uint64_t{kLabEntry} * i, kLabEntry * n);
    for (uint32_t j = 0; j < n; ++j) {
      uint32_t at = le32(e + kLabEntry * j);
      if (at >= l.table_size) return false;
      if (i + j == 0) {
        first = at;
      } else if (at != first) {
        differ = true;
      }
    }
  }
  return l.count == 1 ? first == 0 : differ;
}

// The games' layout of the container whose 16-byte header is given, if it is one.
std::optional<LabLayout> game_lab_layout(Run& run, const uint8_t* header) {
  const uint32_t count = le32(header + 8);
  const uint32_t table_size = le32(header + 12);
  int64_t size = seek_input_end(run);
  if (size < 0) return std::nullopt;
  ReadResult r = read_lenient_at(run, kLabHeader, 4);
  const uint32_t at16 = r.count == 4 ? le32(run.io_buffer.data()) : 0;
  // The first entry's name offset is 0 in the games' first layout; the field is a table's
  // position in the other.
  if (at16 >= kEmiTableBias) {
    LabLayout emi{kLabHeader + 4, at16 - kEmiTableBias, table_size, count, true};
    if (lab_layout_holds(run, emi, static_cast<uint64_t>(size))) return emi;
  }
  LabLayout grim{kLabHeader, kLabHeader + uint64_t{kLabEntry} * count, table_size, count, false};
  if (lab_layout_holds(run, grim, static_cast<uint64_t>(size))) return grim;
  return std::nullopt;
}

void walk_lab_layout(Run& run, const LabLayout& l) {
  walk_name_table(run,
                  {.count = l.count,
                   .offsets = l.entries + 4,
                   .offset_stride = kLabEntry,
                   .sizes = l.entries + 8,
                   .size_stride = kLabEntry},
                  [&](uint32_t i) {
                    uint32_t at = le32(read_strict_at(run, l.entries + uint64_t{kLabEntry} * i, 4));
                    // A name runs to its zero byte, or to the end of the table.
                    uint32_t room = at < l.table_size ? l.table_size - at : 0;
                    uint32_t window = std::min(room, kLabNameWindow);
                    ReadResult r = read_lenient_at(run, l.table + at, window);
                    uint8_t* name = run.io_buffer.data();
                    const void* zero = std::memchr(name, 0, r.count);
                    if (!zero && r.count < window) premature_end();
                    size_t length = zero ? static_cast<const uint8_t*>(zero) - name : window;
                    if (l.xored) {
                      for (size_t k = 0; k < length; ++k) name[k] ^= kEmiNameXor;
                    }
                    return TableName{name, length};
                  });
}

// ---- MIX ----

// CRC-32 of a name as the games compute it: upper-cased, and with each "/" as a backslash
// where asked.
uint32_t mix_name_crc(const uint8_t* name, size_t length, bool backslashes) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (backslashes && c == '/') c = '\\';
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Where the counted names begin. The games' files give the name table's position at 8; the
// table holds the count of names first. Where that position is not the one right behind the
// entries, it is taken only when the table there names as many files as the directory
// holds and its first name has the first entry's CRC: bytes 8 to 11 of other files are
// theirs to use.
uint64_t mix_names(Run& run, uint64_t directory, uint32_t count) {
  const uint64_t behind = directory + 4 + 12 * uint64_t{count};
  const uint8_t* buffer = run.io_buffer.data();
  if (count == 0 || read_lenient_at(run, 8, 4).count < 4) return behind + 4;
  const uint64_t stored = le32(buffer);
  if (stored == behind || read_lenient_at(run, directory + 4, 4).count < 4) return behind + 4;
  const uint32_t first_crc = le32(buffer);
  if (read_lenient_at(run, stored, 5).count < 5 || le32(buffer) != count) return behind + 4;
  const uint8_t length = buffer[4];
  if (read_lenient_at(run, stored + 5, length).count < length) return behind + 4;
  const size_t name_length = strnlen(reinterpret_cast<const char*>(buffer), length);
  if (name_length > 0 && (mix_name_crc(buffer, name_length, false) == first_crc ||
                          mix_name_crc(buffer, name_length, true) == first_crc)) {
    return stored + 4;
  }
  return behind + 4;
}

// ---- directories in a file beside the container ----

// While it lives, reads go to the directory file; the copies need the container again.
class ReadingDirectory {
 public:
  explicit ReadingDirectory(Run& run) : run_(run) { run.input.current = &run.input.companion; }
  ~ReadingDirectory() { run_.input.current = &run_.input.container; }
  ReadingDirectory(const ReadingDirectory&) = delete;
  ReadingDirectory& operator=(const ReadingDirectory&) = delete;

 private:
  Run& run_;
};

// An LHOG entry: the name, CR LF, size, offset and 4 reserved bytes.
constexpr uint32_t kLhogWindow = 274;
constexpr uint32_t kLhogLongestName = 260;
constexpr uint32_t kLhogFixed = 14;

constexpr uint32_t kMessiahEntry = 128;
constexpr uint32_t kMessiahNameWidth = 120;

constexpr uint32_t kNam67Entries = 24;
constexpr uint32_t kNam67NameWindow = 260;

// The archive number 1 to 7 of a name ASSETSxx.DAT (letters in either case, no directory),
// or 0.
uint32_t nam67_archive(std::string_view name) {
  auto same = [](std::string_view part, std::string_view upper) {
    return std::equal(part.begin(), part.end(), upper.begin(), upper.end(), [](char a, char b) {
      return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
  };
  if (name.size() != 12 || !same(name.substr(0, 6), "ASSETS") || !same(name.substr(8), ".DAT") ||
      name[6] != '0' || name[7] < '1' || name[7] > '7') {
    return 0;
  }
  return static_cast<uint32_t>(name[7] - '0');
}

}  // namespace

void DK2(Run& run) {
  const uint8_t* h = probe_header(run, 88);
  compare_signature(run, std::string_view("DWFB\x02\x00\x00\x00", 8));
  format_recognised(run);
  uint16_t count = le16(h + 72);
  walk_items(run, count, [&](uint32_t i, Item& item) {
    const uint8_t* entry = read_strict_at(run, 88 + 40 * uint64_t{i}, 40);
    uint32_t name_at = le32(entry + 4);
    // No name fills the IoBuffer; the rest of such a field could not name a file anyway.
    uint32_t width = std::min<uint32_t>(le16(entry + 8), kIoBufferSize);
    item.offset = le32(entry + 12);
    item.size = le32(entry + 16);
    item.name = read_strict_at(run, name_at, width);
    item.name_width = width;
    return true;
  });
}

void LAB(Run& run) {
  probe_header(run, kLabHeader);
  compare_signature(run, kLab.signature);
  format_recognised(run);
  // The header stays for the walk; looking at the layout reads over the IoBuffer.
  uint8_t header[kLabHeader];
  std::memcpy(header, run.io_buffer.data(), kLabHeader);
  if (std::optional<LabLayout> layout = game_lab_layout(run, header)) {
    walk_lab_layout(run, *layout);
  } else {
    walk_zero_terminated_names(run, kLab, header);
  }
}

void LB2(Run& run) {
  read_zero_terminated_names(run, kLb2);
}

void MIX(Run& run) {
  // A container shorter than the header has no directory offset to take.
  const uint8_t* h = probe_header(run, 8);
  compare_signature(run, "MIX1");
  format_recognised(run);
  uint64_t directory = le32(h + 4);
  uint32_t count = le32(read_strict_at(run, directory, 4));
  // Each name is a length byte and that many bytes.
  uint64_t names = mix_names(run, directory, count);
  walk_name_table(run,
                  {.count = count,
                   .offsets = directory + 8,
                   .offset_stride = 12,
                   .sizes = directory + 12,
                   .size_stride = 12},
                  [&](uint32_t) {
                    uint8_t length = *read_strict_at(run, names, 1);
                    uint8_t* name = read_strict_at(run, names + 1, length);
                    names += 1u + length;
                    return TableName{name, length};
                  });
}

void H2AGG(Run& run) {
  format_recognised(run);
  uint16_t count = le16(read_strict_at(run, 0, 2));
  // The names fill the end of the container, 15 bytes each.
  int64_t size = seek_input_end(run);
  uint64_t table_size = 15 * uint64_t{count};
  if (size < 0 || static_cast<uint64_t>(size) < table_size) read_error();
  uint64_t names = static_cast<uint64_t>(size) - table_size;
  walk_name_table(
      run, {.count = count, .offsets = 6, .offset_stride = 12, .sizes = 10, .size_stride = 12},
      [&](uint32_t i) {
        return TableName{read_strict_at(run, names + 15 * uint64_t{i}, 15), 15};
      });
}

void LHOG(Run& run) {
  format_recognised(run);
  run.input.companion = open_input(run, run.input.container_name + ".DAT");
  if (!run.input.companion.is_open()) {
    run.out("Can't open .DAT-file.\r\n");
    return;
  }
  uint32_t count;
  {
    ReadingDirectory directory(run);
    count = le32(read_strict_at(run, 0, 4));
  }
  uint64_t position = 4;
  walk_items(run, count, [&](uint32_t, Item& item) {
    ReadingDirectory directory(run);
    ReadResult r = read_lenient_at(run, position, kLhogWindow);
    uint8_t* entry = run.io_buffer.data();
    uint32_t n = 0;
    while (n <= kLhogLongestName && !(n + 1 < r.count && entry[n] == '\r' && entry[n + 1] == '\n'))
      ++n;
    // The directory ends inside the entry, or the entry is not one: the name ends too late.
    if (n > kLhogLongestName) {
      if (r.count < kLhogWindow) premature_end();
      objectionable();
    }
    if (n + 10 > r.count) premature_end();
    entry[n] = 0;
    item = {.name = entry,
            .name_width = n + 1,
            .offset = le32(entry + n + 6),
            .size = le32(entry + n + 2)};
    position += n + kLhogFixed;
    return true;
  });
  run.input.companion.close();
}

void MESSIAH(Run& run) {
  format_recognised(run);
  // The index has the container's name with the extension IDX. Only "/" separates
  // directories in a name given on this system, so it stays as it is; a dot counts only in
  // the file's own name.
  const std::string& container = run.input.container_name;
  size_t dot = container.rfind('.');
  size_t directory_end = container.rfind('/');
  bool has_extension =
      dot != std::string::npos && (directory_end == std::string::npos || dot > directory_end);
  if (has_extension) {
    run.input.companion = open_input(run, container.substr(0, dot + 1) + "IDX");
  }
  if (!has_extension || !run.input.companion.is_open()) {
    run.out("Can't open IDX-file. Please don't rename the DTA-file.\r\n");
    return;
  }
  int64_t index_size = run.input.companion.size();
  if (index_size < 0) read_error();
  // Only whole entries count; bytes behind the last one are ignored.
  uint64_t count = static_cast<uint64_t>(index_size) / kMessiahEntry;
  walk_items(run, static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)),
             [&](uint32_t i, Item& item) {
               ReadingDirectory directory(run);
               uint8_t* entry = read_strict_at(run, kMessiahEntry * uint64_t{i}, kMessiahEntry);
               item = {.name = entry,
                       .name_width = kMessiahNameWidth,
                       .offset = le32(entry + 120),
                       .size = le32(entry + 124)};
               return true;
             });
  run.input.companion.close();
}

void NAM67(Run& run) {
  format_recognised(run);
  // One directory in the current directory serves all seven numbered containers.
  run.input.companion = open_input(run, "ASSETS.DAT");
  if (!run.input.companion.is_open()) {
    run.out("Can't open ASSETS.DAT \r\n");
    return;
  }
  uint32_t archive = nam67_archive(run.input.container_name);
  if (archive == 0) {
    run.out("Only files ASSETSxx.DAT without path allowed!\r\n");
    return;
  }
  uint32_t count;
  {
    ReadingDirectory directory(run);
    count = le32(read_strict_at(run, 4, 4));
  }
  walk_items(run, count, [&](uint32_t i, Item& item) {
    ReadingDirectory directory(run);
    const uint8_t* entry = read_strict_at(run, kNam67Entries + 16 * uint64_t{i}, 16);
    uint32_t size = le32(entry);
    uint32_t offset = le32(entry + 4);
    uint32_t name_at = le32(entry + 8);
    // Entries of the other containers, and empty slots.
    if (le32(entry + 12) != archive || (size == 0 && offset == 0)) return false;
    // A name that reaches the end of the directory is taken as far as it goes.
    ReadResult r = read_lenient_at(run, uint64_t{name_at} + kNam67Entries, kNam67NameWindow);
    if (r.count == 0) premature_end();
    item = {.name = run.io_buffer.data(), .name_width = r.count, .offset = offset, .size = size};
    return true;
  });
  run.input.companion.close();
}

}  // namespace kestrax
