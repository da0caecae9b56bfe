// Containers with one directory table whose entries give each file's name (in the entry or
// through a pointer), offset and size; every file is stored as it is.
#include <cstring>
#include <optional>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// ---- names counted in a fixed head: 13C, CBN ----

// Each entry is a head holding the file's offset, its size and its name's length; the name
// follows without a terminator, and the next entry follows the name.
struct CountedNames {
  uint16_t head;
  uint16_t offset_at;
  uint16_t size_at;
  uint16_t length_at;
  // The width the create is given: the name's length, or that and its terminator.
  uint8_t width_beyond_name;
};
constexpr CountedNames k13cEntries = {
    .head = 24, .offset_at = 0, .size_at = 8, .length_at = 16, .width_beyond_name = 0};
constexpr CountedNames kCbnEntries = {
    .head = 12, .offset_at = 0, .size_at = 4, .length_at = 8, .width_beyond_name = 1};

void walk_counted_names(Run& run, const CountedNames& entries, uint64_t start, uint32_t count) {
  // The name gets its terminator in the list memory, which holds the longest name we take.
  uint8_t* name = run.list_memory.data();
  uint64_t position = start;
  walk_items(run, count, [&](uint32_t, Item& item) {
    const uint8_t* head = read_strict_at(run, position, entries.head);
    uint32_t offset = le32(head + entries.offset_at);
    uint32_t size = le32(head + entries.size_at);
    uint32_t length = le32(head + entries.length_at);
    position += entries.head;
    if (length >= kListMemorySize) {
      // A name that runs past the end is a container cut short; one that is there is
      // longer than any file name.
      int64_t end = seek_input_end(run);
      if (end < 0 || position + length > static_cast<uint64_t>(end)) premature_end();
      objectionable();
    }
    // The name follows the head just read.
    read_into(run, name, length, true);
    name[length] = 0;
    position += length;
    item = {.name = name,
            .name_width = length + size_t{entries.width_beyond_name},
            .offset = offset,
            .size = size};
    return true;
  });
}

// Other formats begin with the same "PACK": during detection a container is taken only when
// each of its entries, name and data lie inside it, and its first name is not empty.
bool counted_names_fit(Run& run, const CountedNames& entries, uint64_t start, uint32_t count) {
  int64_t end = seek_input_end(run);
  if (end < 0) return false;
  const uint64_t size = static_cast<uint64_t>(end);
  if (count == 0 || start + uint64_t{entries.head} * count > size) return false;
  uint64_t position = start;
  for (uint32_t i = 0; i < count; ++i) {
    if (position + entries.head > size) return false;
    const uint8_t* head = read_strict_at(run, position, entries.head);
    uint64_t data_end = uint64_t{le32(head + entries.offset_at)} + le32(head + entries.size_at);
    uint32_t length = le32(head + entries.length_at);
    position += entries.head + uint64_t{length};
    if (position > size || data_end > size) return false;
    // Zero bytes read as entries fit anywhere; a real container's first name is never empty.
    if (i == 0 && (length == 0 || read_strict_at(run, position - length, 1)[0] == 0)) return false;
  }
  return true;
}

// ---- zero-terminated names behind a fixed head: AVSD, AVP1 ----

// Each entry is a head with the file's offset and size, then the name and its terminator;
// the next entry begins behind it, at a multiple of the alignment.
struct TerminatedNames {
  uint16_t head;
  uint16_t window;  // bytes read at each entry: the head and the longest name with its zero
  uint32_t alignment;
};
constexpr TerminatedNames kAvsdEntries = {.head = 12, .window = 272, .alignment = 1};
constexpr TerminatedNames kAvp1Entries = {.head = 8, .window = 73, .alignment = 4};

// Offsets count from data_base. The window is read leniently, since the last entry may lie
// closer to the end than a whole window; the entry itself must be there.
void walk_terminated_names(Run& run, const TerminatedNames& entries, uint64_t start, uint32_t count,
                           uint64_t data_base) {
  uint64_t position = start;
  for (uint32_t i = 0; i < count; ++i) {
    ReadResult read = read_lenient_at(run, position, entries.window);
    uint8_t* entry = run.io_buffer.data();
    if (read.count < entries.head) premature_end();
    uint8_t* name = entry + entries.head;
    const void* zero = std::memchr(name, 0, read.count - entries.head);
    if (zero == nullptr) {
      // A whole window without a terminator is no entry we can read.
      if (read.ok) objectionable();
      premature_end();
    }
    size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - name);
    uint64_t offset = data_base + le32(entry);
    uint32_t size = le32(entry + 4);
    uint64_t next = position + entries.head + length + 1;
    position = (next + entries.alignment - 1) / entries.alignment * entries.alignment;
    if (create_output(run, name, length + 1)) copy_from_sum(run, size, offset);
  }
}

// ---- names that entries point to: BF4, BLDRAYN ----

constexpr uint32_t kPointedName = 260;

// Entries holding the position of their file's name, its size and its offset; the names lie
// elsewhere, zero-terminated.
struct NamePointers {
  uint64_t start;
  uint32_t count;
  uint16_t entry_size;
  // Where the names' positions count from; without it, from each entry itself.
  std::optional<uint64_t> name_table = std::nullopt;
};

// A name is read up to its terminator; where the container ends first, it lies beyond it.
void walk_name_pointers(Run& run, const NamePointers& walk) {
  walk_items(run, walk.count, [&](uint32_t i, Item& item) {
    const uint64_t position = walk.start + uint64_t{walk.entry_size} * i;
    const uint8_t* entry = read_strict_at(run, position, walk.entry_size);
    uint32_t name_at = le32(entry);
    uint32_t size = le32(entry + 4);
    uint32_t offset = le32(entry + 8);
    // Positions relative to the entry wrap in 32 bits, so a name may also lie before it.
    uint64_t name_position =
        walk.name_table ? *walk.name_table + name_at : static_cast<uint32_t>(position + name_at);
    ReadResult read = read_lenient_at(run, name_position, kPointedName);
    uint8_t* name = run.io_buffer.data();
    if (!read.ok && std::memchr(name, 0, read.count) == nullptr) premature_end();
    item = {.name = name, .name_width = kPointedName, .offset = offset, .size = size};
    return true;
  });
}

}  // namespace

void _13C(Run& run) {
  const uint8_t* h = probe_header(run, 24);
  compare_signature(run, "PACK");
  uint32_t directory = le32(h + 8);
  uint32_t count = le32(h + 16);
  if (run.detecting && !counted_names_fit(run, k13cEntries, directory, count)) format_mismatch();
  format_recognised(run);
  walk_counted_names(run, k13cEntries, directory, count);
}

void AVSD(Run& run) {
  const uint8_t* h = probe_header(run, 16);
  compare_signature(run, "TADE");
  if (le32(h + 4) != 256 || le32(h + 8) != 0) format_mismatch();
  format_recognised(run);
  walk_terminated_names(run, kAvsdEntries, 16, le32(h + 12), 0);
}

void AVP1(Run& run) {
  const uint8_t* h = probe_header(run, 20);
  compare_signature(run, "RFFL");
  format_recognised(run);
  uint64_t data_area = 20 + uint64_t{le32(h + 12)};
  walk_terminated_names(run, kAvp1Entries, 20, le16(h + 8), data_area);
}

void BF4(Run& run) {
  const uint8_t* h = probe_header(run, 24);
  compare_signature(run, "EmPackFi");
  format_recognised(run);
  walk_name_pointers(run, {.start = 24, .count = le32(h + 16), .entry_size = 12});
}

void BLDRAYN(Run& run) {
  const uint8_t* h = probe_header(run, 288);
  compare_signature(run, "POD3");
  format_recognised(run);
  uint32_t count = le32(h + 88);
  uint32_t directory = le32(h + 264);
  // The names follow the directory.
  walk_name_pointers(run, {.start = directory,
                           .count = count,
                           .entry_size = 20,
                           .name_table = directory + uint64_t{20} * count});
}

void CBN(Run& run) {
  const uint8_t* h = probe_header(run, 8);
  if (le32(h) != 0) format_mismatch();
  format_recognised(run);
  walk_counted_names(run, kCbnEntries, 8, le32(h + 4));
}

}  // namespace kestrax
