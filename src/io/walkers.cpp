/*
 * Turns directories of several layouts into output files: a walk reads an entry, takes out its
 * fields, creates the output and copies the data. The reads share the run's I/O buffer, so a
 * pointer into it holds until the next read or copy, and that dictates the order of steps
 * throughout. The other functions read headers, names and counted fields for format readers. Bad
 * input leaves through calls such as premature_end or format_mismatch, which do not return.
 */
#include "io/walkers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/run.h"

namespace kestrax {

namespace {

// The longest zero-terminated name read where the entry does not bound it.
constexpr size_t kMaxPath = 128;

// Widened before multiplying: entry size 40 at index 200,000,000 gives 8,000,000,000, which 32
// bits cannot hold.
uint64_t entry_position(uint32_t start, uint16_t entry_size, uint32_t index) {
  return uint64_t{start} + uint64_t{entry_size} * index;
}

// An unset filter keeps every entry.
bool filtered_out(const NameFilter& filter, uint8_t* entry, uint16_t name_at, uint16_t name_width) {
  return filter && filter(entry, name_at, name_width) == FilterAnswer::skip;
}

}  // namespace

// A describe that returns false leaves its entry out and the walk goes on. The item is used up
// before the next call, so its name may point into the I/O buffer.
void walk_items(Run& run, uint32_t count, DescribeItem describe) {
  for (uint32_t i = 0; i < count; ++i) {
    Item item;
    if (describe(i, item)) extract_item(run, item);
  }
}

// The name is used before the copy overwrites the buffer it may lie in. A declined output skips
// its copy.
void extract_item(Run& run, Item& item) {
  if (!create_output(run, item.name, item.name_width)) return;
  copy_to_output(run, Piece{item.offset, item.size, item.method, item.decoded_size, nullptr});
}

void walk_fixed_entries(Run& run, const FixedEntries& walk) {
  walk_items(run, walk.count, [&](uint32_t i, Item& item) {
    // Every copy overwrites the IoBuffer, so each entry is read afresh.
    uint8_t* entry =
        read_strict_at(run, entry_position(walk.start, walk.entry_size, i), walk.entry_size);
    if (filtered_out(walk.filter, entry, walk.name_at, walk.name_width)) return false;
    item.name = entry + walk.name_at;
    item.name_width = walk.name_width;
    item.offset = le32(entry + walk.offset_at);
    item.size = le32(entry + walk.size_at);
    item.method = walk.method;
    return true;
  });
}

// A file's size is the next file's offset less its own: offsets 100 and 250 give 150. The last
// file takes its end from the closing entry if there is one, else from walk.end, else from the
// container's end.
void walk_implied_sizes(Run& run, const ImpliedSizes& walk) {
  for (uint32_t i = 0; i < walk.count; ++i) {
    uint64_t position = entry_position(walk.start, walk.entry_size, i);
    bool next_in_directory = i + 1 < walk.count || walk.closing_entry;
    bool next_read_now = next_in_directory && !walk.next_after_create;
    uint64_t next_offset_at = uint64_t{walk.entry_size} + walk.offset_at;
    // With entry size 16 and offset_at 12, the next offset lies at 28, so 32 bytes are read in one
    // go.
    uint32_t reach = next_read_now ? static_cast<uint32_t>(next_offset_at + 4) : walk.entry_size;
    uint8_t* entry = read_strict_at(run, position, reach);
    if (filtered_out(walk.filter, entry, walk.name_at, walk.name_width)) continue;
    uint32_t offset = le32(entry + walk.offset_at);
    uint32_t end = next_read_now ? le32(entry + next_offset_at) : 0;
    if (!create_output(run, entry + walk.name_at, walk.name_width)) continue;
    // With next_after_create, the output is created before this read, so it exists even if the
    // next offset turns out to be missing.
    if (next_in_directory && !next_read_now) {
      end = le32(read_strict_at(run, position + next_offset_at, 4));
    } else if (!next_in_directory) {
      end = walk.end ? *walk.end : container_end(run);
    }
    copy_to_output(run, method_piece(offset, static_cast<uint32_t>(end - offset), walk.method));
  }
}

// These entries store no offsets: each file's position follows from the sizes of those before it.
void walk_back_to_back(Run& run, const BackToBack& walk) {
  uint64_t data = walk.data_start;
  // Zero stands for no alignment and would otherwise be a divisor below.
  uint64_t alignment = walk.alignment == 0 ? 1 : walk.alignment;
  for (uint32_t i = 0; i < walk.count; ++i) {
    uint8_t* entry =
        read_strict_at(run, entry_position(walk.start, walk.entry_size, i), walk.entry_size);
    bool skip = filtered_out(walk.filter, entry, walk.name_at, walk.name_width);
    uint32_t size = le32(entry + walk.size_at);
    uint64_t offset = data;
    // Advanced before the skip test, because a file left out still takes up its space. Data at 100
    // with size 10 and alignment 16 puts the next file at 112.
    data = (data + size + alignment - 1) / alignment * alignment;
    if (skip || !create_output(run, entry + walk.name_at, walk.name_width)) continue;
    copy_to_output(run, method_piece(offset, size, walk.method));
  }
}

// Too few bytes count as another format, not as a premature end. The header stays in the I/O
// buffer, where compare_signature looks, so no other read may come between them.
uint8_t* probe_header(Run& run, uint32_t count) {
  if (read_lenient(run, count).count != count) format_mismatch();
  return run.io_buffer.data();
}

void compare_signature(Run& run, std::string_view expected, size_t place) {
  if (std::memcmp(run.io_buffer.data() + place, expected.data(), expected.size()) != 0)
    format_mismatch();
}

// Stops at maximum - 1 to leave room for a zero: with maximum 13, a text of 20 letters gives 12.
size_t text_length(const uint8_t* text, size_t maximum) {
  if (maximum == 0) return 0;
  size_t n = 0;
  while (n < maximum - 1 && text[n] != 0) ++n;
  return n;
}

size_t read_zero_terminated_name(Run& run, uint32_t& position, uint32_t k) {
  // The read starts where the input stands, not at position, so the caller must have the two
  // agree.
  ReadResult r = read_lenient(run, kMaxPath);
  // Past the bytes read the buffer may hold anything; a name ends where the file does.
  if (r.count < kMaxPath) run.io_buffer[r.count] = 0;
  size_t length = text_length(run.io_buffer.data(), kMaxPath);
  run.io_buffer[length] = 0;
  // Moves past the name, its zero and k further bytes: "ABC" with k 8 advances 12.
  position += static_cast<uint32_t>(length) + 1 + k;
  return length;
}

// Reads a length of width bytes, at most four, and then the text it counts. Without a destination
// the text is passed over by position alone: width 2 and length 10 move 50 to 62.
uint32_t read_counted_field(Run& run, uint32_t& position, int width, bool big_endian,
                            uint8_t* destination, size_t capacity) {
  seek_input(run, position);
  uint8_t field[4];
  read_into(run, field, static_cast<uint32_t>(width), true);
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    int shift = big_endian ? (width - 1 - i) * 8 : i * 8;
    value |= static_cast<uint32_t>(field[i]) << shift;
  }
  position += static_cast<uint32_t>(width) + value;
  if (destination) {
    // The length must stay below the capacity so that the closing zero fits.
    if (value >= capacity) premature_end();
    read_into(run, destination, value, true);
    destination[value] = 0;
  }
  return value;
}

uint8_t* read_at_cursor(Run& run, uint32_t& cursor, uint8_t n) {
  uint8_t* bytes = read_strict_at(run, cursor, n);
  cursor += n;
  return bytes;
}

// Works in place because the write index never passes the read index. The text must hold a pair
// whose low byte is zero, as nothing else ends the loop. The count returned includes the zero:
// wide "AB" gives 3.
size_t narrow_wide_text(uint8_t* text) {
  size_t i = 0;
  while (true) {
    uint8_t low = text[2 * i];
    text[i] = low;
    ++i;
    if (low == 0) return i;
  }
}

// Copies the whole source, then cuts behind the last cut character, so the destination needs room
// for the full text and a zero. With a backslash as cut, "a/b.c" leaves "a\". The result gives the
// prefix's end, the source's zero and whether the prefix is empty.
PathPrefix copy_path_prefix(const uint8_t* source, uint8_t* destination, uint8_t cut) {
  uint8_t* cut_end = destination;
  size_t i = 0;
  for (; source[i] != 0; ++i) {
    uint8_t c = source[i] == '/' ? '\\' : source[i];
    destination[i] = c;
    if (c == cut) cut_end = destination + i + 1;
  }
  *cut_end = 0;
  return {cut_end, source + i, cut_end == destination};
}

// The destination must hold the texts and a zero, which the returned length leaves out.
size_t concat_texts(uint8_t* destination, std::initializer_list<std::string_view> texts) {
  size_t n = 0;
  for (std::string_view t : texts) {
    std::memcpy(destination + n, t.data(), t.size());
    n += t.size();
  }
  destination[n] = 0;
  return n;
}

// The block's first two bytes hold its total size, low byte first, themselves included. On an
// empty block grow(10) returns 2 and stores 12; grow(5) then returns 12 and stores 17. The result
// is an index because resizing may move the bytes.
size_t GrowBlock::grow(size_t n) {
  size_t start = bytes_.empty() ? 2 : bytes_.size();
  size_t total = start + n;
  if (total > 0xFFFF) out_of_memory();
  bytes_.resize(total);
  bytes_[0] = static_cast<uint8_t>(total);
  bytes_[1] = static_cast<uint8_t>(total >> 8);
  return start;
}

// ---- Names in a table of their own ----

size_t read_table_name(Run& run, uint64_t& position, uint32_t window) {
  // Room behind the window for the rest of a longer name.
  window = std::min<uint32_t>(window, kIoBufferSize - 1);
  uint8_t* buffer = run.io_buffer.data();
  ReadResult r = read_lenient_at(run, position, window);
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(buffer, 0, r.count));
  if (end) {
    size_t length = static_cast<size_t>(end - buffer);
    position += length + 1;
    return length;
  }
  if (r.count < window) premature_end();
  // The name is cut to the window; the rest of it is read behind the window and dropped.
  uint64_t scan = position + window;
  uint8_t* rest = buffer + window;
  // At least one byte, since the window was capped below the buffer's size.
  uint32_t chunk = static_cast<uint32_t>(kIoBufferSize - window);
  while (true) {
    r = read_into(run, rest, chunk, false);
    end = static_cast<const uint8_t*>(std::memchr(rest, 0, r.count));
    if (end) break;
    if (r.count < chunk) premature_end();
    scan += chunk;
  }
  // A 20-letter name at 1000 with window 12 has its zero 8 bytes into the rest, so position
  // becomes 1012 + 8 + 1 = 1021.
  position = scan + static_cast<uint64_t>(end - rest) + 1;
  *rest = 0;
  return window;
}

void walk_name_table(Run& run, const NameTable& table, NextName next_name) {
  for (uint32_t i = 0; i < table.count; ++i) {
    // Asked for even if the output is then declined: a next_name that reads names in sequence
    // would otherwise fall out of step with the entries.
    TableName name = next_name(i);
    if (!create_output(run, name.name, name.width)) continue;
    uint32_t offset =
        le32(read_strict_at(run, table.offsets + uint64_t{table.offset_stride} * i, 4));
    uint32_t size = le32(read_strict_at(run, table.sizes + uint64_t{table.size_stride} * i, 4));
    copy_to_output(run, stored_piece(offset, size));
  }
}

// ---- Entries that begin with a zero-terminated name ----

size_t read_terminated_entry(Run& run, uint64_t position, uint32_t window, uint32_t fields) {
  ReadResult read = read_lenient_at(run, position, window);
  const uint8_t* bytes = run.io_buffer.data();
  const void* zero = std::memchr(bytes, 0, read.count);
  size_t length =
      zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : read.count;
  // The name, its zero and the fields must all have been read: "A.B" with 8 bytes of fields needs
  // 12. A full window without them is objectionable, a short one a premature end.
  if (zero && length + 1 + fields <= read.count) return length;
  if (read.ok) objectionable();
  premature_end();
}

// ---- Names read by their length or by their end ----

namespace {

// Bytes 01 02 give 258 in big-endian order and 513 in little-endian order.
uint32_t number_at(const uint8_t* p, int width, bool big_endian) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    int shift = big_endian ? (width - 1 - i) * 8 : i * 8;
    value |= static_cast<uint32_t>(p[i]) << shift;
  }
  return value;
}

}  // namespace

void walk_counted_names(Run& run, const CountedNames& walk) {
  // The fixed bytes of an entry, counted as if the name were not there, and the name.
  uint8_t fixed[3 * 256];
  // Declared outside the lambda because the item's name points here until its file is extracted.
  std::vector<uint8_t> name(kCountedNameLimit);
  const uint32_t head = uint32_t{walk.length_at} + walk.length_width;
  uint64_t position = walk.start;
  walk_items(run, walk.count, [&](uint32_t, Item& item) {
    // Copied out because the item still needs these bytes after later reads.
    std::memcpy(fixed, read_strict_at(run, position, head), head);
    uint32_t length = number_at(fixed + walk.length_at, walk.length_width, walk.big_endian);
    if (length >= name.size()) premature_end();
    read_into(run, name.data(), length, true);
    name[length] = 0;
    // Joined directly to the head, so a field right behind the name has an offset equal to head,
    // whatever the name's length.
    read_into(run, fixed + head, walk.after_name, true);
    position += uint64_t{head} + length + walk.after_name;
    item = {.name = name.data(),
            .name_width = length,
            .offset = number_at(fixed + walk.offset_at, 4, walk.big_endian),
            .size = number_at(fixed + walk.size_at, 4, walk.big_endian)};
    return true;
  });
}

NameRead read_name_at(Run& run, uint64_t offset, uint32_t width, uint8_t* destination) {
  if (!destination) destination = run.io_buffer.data();
  if (!run.input.current->seek(offset)) read_error();
  ReadResult r = read_into(run, destination, width, false);
  // Bytes past those read are left from earlier reads: the name must end among these.
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(destination, 0, r.count));
  if (end) return {static_cast<size_t>(end - destination), false};
  // Refusing width 0 here also keeps width - 1 from wrapping.
  if (!r.ok || width == 0) premature_end();
  // A full window without a zero is cut and flagged: width 8 keeps 7 characters.
  destination[width - 1] = 0;
  return {width - 1, true};
}

}  // namespace kestrax
