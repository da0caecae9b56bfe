// Containers whose files are stored as zlib streams, all of them or some, chosen per file.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// Length of the zero-terminated text in the first `window` bytes, or -1 without a zero.
ptrdiff_t terminated_length(const uint8_t* text, size_t window) {
  const void* zero = std::memchr(text, 0, window);
  return zero ? static_cast<const uint8_t*>(zero) - text : -1;
}

// A name field without its terminator where one must be: the entry cannot be parsed when
// the window was complete, and the container ends inside it otherwise.
[[noreturn]] void unterminated(bool window_complete) {
  if (window_complete) objectionable();
  premature_end();
}

// A packed size of 0 marks a file stored as it is, with the unpacked size as its length.
FilterAnswer lod_entry(Run& run, void*, uint8_t* entry, size_t, size_t) {
  if (le32(entry + 28) == 0) {
    select_stored(run);
    put_le32(entry + 28, le32(entry + 20));
  } else {
    select_decompress(run);
    set_decoded_size(run, le32(entry + 20));
  }
  return FilterAnswer::keep;
}

// The stored data starts with a field of its own; the zlib stream follows it. A final
// "Z" of the stored name marks the file as packed and is not part of the real name.
FilterAnswer hf_entry(Run&, void*, uint8_t* entry, size_t, size_t) {
  ptrdiff_t length = terminated_length(entry, 128);
  if (length < 0) objectionable();
  if (length > 0 && (entry[length - 1] | 0x20) == 'z') entry[length - 1] = 0;
  uint32_t offset = le32(entry + 128);
  uint32_t size = le32(entry + 132);
  // Less than the leading field, or data that would lie past 4 GiB: no such container.
  if (size < 4 || offset > UINT32_MAX - 4) premature_end();
  put_le32(entry + 128, offset + 4);
  put_le32(entry + 132, size - 4);
  return FilterAnswer::keep;
}

// The "ZLIB" variant: one file, whose pieces are separate zlib streams listed in a table
// that ends where the first piece begins.
void hpk_chunks(Run& run) {
  format_recognised(run);
  select_decompress(run);

  // The output is named after the container, in the current directory.
  std::string_view container = container_file_name(run);
  size_t length = std::min(container.size(), kListMemorySize - 2);
  uint8_t* name = run.list_memory.data();
  std::memcpy(name, container.data(), length);
  name[length++] = 'X';
  name[length] = 0;
  if (!create_output(run, name, length)) return;

  init_zlib(run);
  int64_t end_of_container = seek_input_end(run);
  if (end_of_container < 0) premature_end();
  uint32_t container_size = static_cast<uint32_t>(std::min<int64_t>(end_of_container, UINT32_MAX));

  set_copy_closes_output(run, false);
  uint32_t table = 12;
  uint32_t smallest = UINT32_MAX;
  while (true) {
    // Each step reads this piece's offset and the four bytes after it: the next offset,
    // or behind the last entry the first bytes of a piece.
    const uint8_t* step = read_strict_at(run, table, 8);
    uint32_t offset = le32(step);
    smallest = std::min(smallest, offset);
    // A piece that begins inside the part of the table already read: the table would
    // never end.
    if (smallest < table + 4) objectionable();
    bool last = table == smallest - 4;
    uint32_t end;
    if (last) {
      end = container_size;
    } else {
      end = le32(step + 4);
    }
    // A next piece that lies before this one makes the size wrap: the copy then runs to
    // the end of the container.
    copy_to_output(run, end - offset, offset);
    if (last) break;
    table += 4;
  }
  close_output(run);
  set_copy_closes_output(run, true);
}

// Bounds of the "BPUL" tree walk: nesting, and the path built in the first block of the
// list memory (the second block takes the copy that the create service may rewrite).
constexpr size_t kTreeDepth = 256;
constexpr size_t kTreePath = kIoBufferSize;

// The "BPUL" variant: a directory tree of stored files, each described by an object slot.
void hpk_tree(Run& run) {
  format_recognised(run);
  // Whatever an abandoned reader selected before, these files are stored.
  select_stored(run);
  const uint8_t* header = run.io_buffer.data();
  uint32_t position = le32(header + 4);
  uint32_t objects = le32(header + 28);
  uint32_t remaining = le32(read_strict_at(run, objects, 8) + 4);

  // Every listing of a tree is read once and they do not overlap, so together they are no
  // larger than the container; more means listings are shared or cyclic.
  int64_t end_of_container = seek_input_end(run);
  uint64_t budget = end_of_container < 0 ? 0 : static_cast<uint64_t>(end_of_container);

  struct Saved {
    uint32_t position;
    uint32_t remaining;
    uint32_t path_length;
  };
  std::array<Saved, kTreeDepth> stack;
  size_t depth = 0;
  uint8_t* path = run.list_memory.data();
  uint8_t* name_copy = run.list_memory.data() + kTreePath;
  uint32_t path_length = 0;

  while (true) {
    if (remaining == 0) {
      if (depth == 0) return;
      const Saved& parent = stack[--depth];
      position = parent.position;
      remaining = parent.remaining;
      path_length = parent.path_length;
      continue;
    }
    if (remaining < 10) objectionable();
    const uint8_t* record = read_strict_at(run, position, 10);
    uint32_t slot = le32(record);
    bool directory = le32(record + 4) != 0;
    uint32_t name_length = le16(record + 8);
    uint32_t record_size = 10 + name_length;
    if (record_size > remaining || record_size > budget) objectionable();
    if (path_length + name_length + 1 >= kTreePath) objectionable();
    read_into(run, path + path_length, name_length, true);
    position += record_size;
    remaining -= record_size;
    budget -= record_size;

    const uint8_t* object = read_strict_at(run, objects + 8 * (slot - 1), 8);
    uint32_t object_offset = le32(object);
    uint32_t object_size = le32(object + 4);

    if (directory) {
      if (depth == kTreeDepth) objectionable();
      stack[depth++] = {position, remaining, path_length};
      path_length += name_length;
      path[path_length++] = '\\';
      position = object_offset;
      remaining = object_size;
    } else {
      uint32_t length = path_length + name_length;
      std::memcpy(name_copy, path, length);
      name_copy[length] = 0;
      if (create_output(run, name_copy, length)) copy_to_output(run, object_size, object_offset);
    }
  }
}

}  // namespace

void H3LOD(Run& run) {
  ReadResult header = read_lenient(run, 12);
  if (header.count < 4) format_mismatch();
  compare_signature(run, std::string_view("LOD\0", 4));
  format_recognised(run);
  if (header.count < 12) premature_end();
  uint16_t count = le16(run.io_buffer.data() + 8);
  init_zlib(run);
  walk_fixed_entries(run, {.start = 92,
                           .count = count,
                           .entry_size = 32,
                           .name_width = 16,
                           .offset_at = 16,
                           .size_at = 28,
                           .filter = {lod_entry, nullptr}});
}

void HF(Run& run) {
  format_recognised(run);
  uint32_t count = le32(read_strict(run, 4));
  init_zlib(run);
  select_decompress(run);
  walk_fixed_entries(run, {.start = 4,
                           .count = count,
                           .entry_size = 136,
                           .name_width = 128,
                           .offset_at = 128,
                           .size_at = 132,
                           .filter = {hf_entry, nullptr}});
}

void HW(Run& run) {
  ReadResult header = read_lenient(run, 8);
  if (header.count < 4) format_mismatch();
  compare_signature(run, "ZGWH");
  format_recognised(run);
  if (header.count < 8) premature_end();
  uint32_t count = le32(run.io_buffer.data() + 4);
  init_zlib(run);
  select_decompress(run);

  uint32_t position = 8;
  for (uint32_t i = 0; i < count; ++i) {
    ReadResult read = read_lenient_at(run, position, 272);
    uint8_t* entry = run.io_buffer.data();
    ptrdiff_t found = terminated_length(entry, std::min<uint32_t>(read.count, 260));
    if (found < 0) unterminated(read.count >= 260);
    uint32_t n = static_cast<uint32_t>(found);
    if (n + 13 > read.count) premature_end();
    uint32_t packed = le32(entry + n + 1);
    uint32_t offset = le32(entry + n + 9);
    if (!create_output(run, entry, 260)) cannot_create();
    copy_to_output(run, packed, offset);
    position += n + 13;
  }
}

void JERICHO(Run& run) {
  probe_header(run, 12);
  compare_signature(run, "BFPK");
  format_recognised(run);
  const uint8_t* header = run.io_buffer.data();
  bool compressed = le32(header + 4) != 0;
  uint32_t count = le32(header + 8);
  if (compressed) {
    init_zlib(run);
    select_decompress(run);
  } else {
    // Whatever an abandoned reader selected before, these files are stored.
    select_stored(run);
  }

  // Names are not terminated in the container; the list memory holds one with its zero.
  uint8_t* name = run.list_memory.data();
  uint32_t position = 12;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = le32(read_strict_at(run, position, 4));
    if (length >= kListMemorySize) objectionable();
    read_into(run, name, length, true);
    name[length] = 0;
    uint32_t fields = position + 4 + length;
    position = fields + 8;
    if (!create_output(run, name, length)) continue;
    const uint8_t* field = read_strict_at(run, fields, 8);
    uint32_t size = le32(field);
    uint32_t offset = le32(field + 4);
    if (!compressed) {
      copy_to_output(run, size, offset);
      continue;
    }
    // The stream is preceded by its own length; the entry's size is the unpacked one.
    uint32_t packed = le32(read_strict_at(run, offset, 4));
    set_decoded_size(run, size);
    copy_to_output(run, packed, offset + 4);
  }
}

void HPK(Run& run) {
  probe_header(run, 12);
  if (std::memcmp(run.io_buffer.data(), "ZLIB", 4) == 0) {
    hpk_chunks(run);
    return;
  }
  seek_input(run, 0);
  probe_header(run, 36);
  compare_signature(run, "BPUL");
  if (le32(run.io_buffer.data() + 8) != 1) format_mismatch();
  compare_signature(run, "\xFF\xFF\xFF\xFF", 12);
  hpk_tree(run);
}

void MMORI(Run& run) {
  probe_header(run, 90);
  // The 16-bit text of the header, compared by the low byte of each character.
  static constexpr char kText[] = "Centauri Production Resource File 3.10\n\n";
  const uint8_t* header = run.io_buffer.data();
  for (size_t i = 0; i < sizeof kText; ++i) {
    if (header[2 * i] != static_cast<uint8_t>(kText[i])) format_mismatch();
  }
  format_recognised(run);
  uint32_t count = le32(header + 82);
  uint32_t position = le32(header + 86);
  init_zlib(run);

  for (uint32_t i = 0; i < count; ++i) {
    ReadResult read = read_lenient_at(run, position, 548);
    uint8_t* entry = run.io_buffer.data();
    // The entry's fields follow the 16-bit terminator of its name.
    uint32_t units = std::min<uint32_t>(read.count / 2, 260);
    uint32_t terminator = 0;
    while (terminator < units && (entry[2 * terminator] | entry[2 * terminator + 1]) != 0) {
      ++terminator;
    }
    if (terminator == units) unterminated(read.count >= 520);
    uint32_t entry_size = 2 * (terminator + 1) + 28;
    if (entry_size > read.count) premature_end();
    const uint8_t* fields = entry + 2 * (terminator + 1);
    bool compressed = le32(fields + 8) != 0;
    uint32_t offset = le32(fields + 12);
    uint32_t size = le32(fields + 20);
    position += entry_size;
    // Narrowing keeps the low bytes; a character whose low byte is 0 ends the name.
    size_t name_length = narrow_wide_text(entry) - 1;
    if (!create_output(run, entry, name_length + 1)) continue;
    if (compressed) {
      select_decompress(run);
    } else {
      select_stored(run);
    }
    copy_to_output(run, size, offset);
  }
}

}  // namespace kestrax
