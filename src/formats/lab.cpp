// LucasArts' LAB files. Entries of 16 bytes hold no names; the names lie in a table behind
// them, in one of three layouts:
//
//   header:        "LABN", 4 bytes, the entry count at 8, the name table's size at 12
//   names in order (the layout the format was first known by): entries at 16 (4 bytes,
//           offset, size, 4 bytes), the zero-terminated names one after another behind them
//   Grim Fandango, Outlaws: entries at 16 whose first field is the name's offset in the
//           table behind them
//   Escape from Monkey Island: the table's position (plus 0x13D0F) at 16, entries at 20
//           as above, each name byte but the zero XOR 0x96
// Everything is stored.
#include <algorithm>
#include <cstring>
#include <optional>

#include "core/run.h"
#include "formats/readers.h"
#include "io/separate_name_tables.h"

namespace kestrax {

namespace {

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

// The games' own layouts, where each entry gives the offset of its name in the table.
struct LabLayout {
  uint64_t entries;
  uint64_t table;
  uint32_t table_size;
  uint32_t count;
  bool xored;
};

constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kEntrySize = 16;
constexpr uint32_t kEmiTableBias = 0x13D0F;
constexpr uint8_t kEmiNameXor = 0x96;
// Longer names are cut to this many bytes.
constexpr uint32_t kNameWindow = 1024;
// No directory's name table is taken to be larger than this for each entry.
constexpr uint64_t kTablePerEntry = 4096;

// Whether the layout's fields agree with each other: entries inside the container, a name
// table behind them of a size that names can have, and name offsets inside it that are
// not all alike (a lone entry's is 0). Entries that hold no name offsets, only bytes that
// nothing reads, seldom have fields that agree so; their names follow one another.
bool layout_holds(Run& run, const LabLayout& layout, uint64_t container_size) {
  const uint64_t entries_end = layout.entries + uint64_t{kEntrySize} * layout.count;
  if (layout.count == 0 || layout.table_size == 0 || entries_end > container_size ||
      layout.table < entries_end || layout.table_size > kTablePerEntry * layout.count) {
    return false;
  }
  constexpr uint32_t kPerRead = kIoBufferSize / kEntrySize;
  uint32_t first = 0;
  bool differ = false;
  for (uint32_t i = 0; i < layout.count; i += kPerRead) {
    uint32_t n = std::min(kPerRead, layout.count - i);
    const uint8_t* entries =
        read_strict_at(run, layout.entries + uint64_t{kEntrySize} * i, kEntrySize * n);
    for (uint32_t j = 0; j < n; ++j) {
      uint32_t at = le32(entries + size_t{kEntrySize} * j);
      if (at >= layout.table_size) return false;
      if (i + j == 0) {
        first = at;
      } else if (at != first) {
        differ = true;
      }
    }
  }
  return layout.count == 1 ? first == 0 : differ;
}

// The games' layout of the container whose 16-byte header is given, if it is one.
std::optional<LabLayout> game_layout(Run& run, const uint8_t* header) {
  const uint32_t count = le32(header + 8);
  const uint32_t table_size = le32(header + 12);
  int64_t size = seek_input_end(run);
  if (size < 0) return std::nullopt;
  ReadResult r = read_lenient_at(run, kHeaderSize, 4);
  const uint32_t at16 = r.count == 4 ? le32(run.io_buffer.data()) : 0;
  // The first entry's name offset is 0 in the games' first layout; the field is a table's
  // position in the other.
  if (at16 >= kEmiTableBias) {
    LabLayout emi{kHeaderSize + 4, at16 - kEmiTableBias, table_size, count, true};
    if (layout_holds(run, emi, static_cast<uint64_t>(size))) return emi;
  }
  LabLayout grim{kHeaderSize, kHeaderSize + uint64_t{kEntrySize} * count, table_size, count, false};
  if (layout_holds(run, grim, static_cast<uint64_t>(size))) return grim;
  return std::nullopt;
}

void walk_game_layout(Run& run, const LabLayout& layout) {
  walk_name_table(run,
                  {.count = layout.count,
                   .offsets = layout.entries + 4,
                   .offset_stride = kEntrySize,
                   .sizes = layout.entries + 8,
                   .size_stride = kEntrySize},
                  [&](uint32_t i) {
                    uint32_t at =
                        le32(read_strict_at(run, layout.entries + uint64_t{kEntrySize} * i, 4));
                    // A name runs to its zero byte, or to the end of the table.
                    uint32_t room = at < layout.table_size ? layout.table_size - at : 0;
                    uint32_t window = std::min(room, kNameWindow);
                    ReadResult r = read_lenient_at(run, layout.table + at, window);
                    uint8_t* name = run.io_buffer.data();
                    const void* zero = std::memchr(name, 0, r.count);
                    if (!zero && r.count < window) premature_end();
                    size_t length = zero ? static_cast<const uint8_t*>(zero) - name : window;
                    if (layout.xored) {
                      for (size_t k = 0; k < length; ++k) name[k] ^= kEmiNameXor;
                    }
                    return TableName{name, length};
                  });
}

}  // namespace

void LAB(Run& run) {
  probe_header(run, kHeaderSize);
  compare_signature(run, kLab.signature);
  format_recognised(run);
  // The header stays for the walk; looking at the layout reads over the IoBuffer.
  uint8_t header[kHeaderSize];
  std::memcpy(header, run.io_buffer.data(), kHeaderSize);
  if (std::optional<LabLayout> layout = game_layout(run, header)) {
    walk_game_layout(run, *layout);
  } else {
    walk_zero_terminated_names(run, kLab, header);
  }
}

}  // namespace kestrax
