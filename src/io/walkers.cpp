#include "io/walkers.h"

#include <cstring>

#include "driver/run.h"
#include "io/copy.h"
#include "io/input.h"
#include "io/output.h"

namespace kestrax {

namespace {
constexpr size_t kMaxPath = 128;
constexpr int kMaxDepth = 16;
}  // namespace

void walk_fixed_entries(Run& run, const FixedEntries& walk) {
  uint32_t entry_offset = walk.directory_start;
  for (uint32_t i = 0; i < walk.entry_count; ++i, entry_offset += walk.entry_size) {
    // Every copy overwrites the IoBuffer, so each entry is read afresh.
    seek_input(run, entry_offset);
    uint8_t* entry = const_cast<uint8_t*>(read_strict(run, walk.entry_size));
    if (walk.filter.filter &&
        walk.filter.filter(run, walk.filter.context, entry, walk.name_position, walk.name_width) ==
            FilterAnswer::skip) {
      continue;
    }
    uint32_t size = le32(entry + walk.size_position);
    uint32_t offset = le32(entry + walk.offset_position);
    if (create_output(run, entry + walk.name_position, walk.name_width)) {
      copy_to_output(run, size, offset);
    }
  }
}

const uint8_t* probe_header(Run& run, uint32_t count) {
  if (read_lenient(run, count).count != count) format_mismatch();
  return run.io.data();
}

void compare_signature(Run& run, std::string_view expected, size_t place) {
  if (std::memcmp(run.io.data() + place, expected.data(), expected.size()) != 0) format_mismatch();
}

size_t text_length(const uint8_t* text, size_t maximum) {
  if (maximum == 0) return 0;
  size_t n = 0;
  while (n < maximum - 1 && text[n] != 0) ++n;
  return n;
}

size_t read_zero_terminated_name(Run& run, uint32_t& position, uint32_t k) {
  ReadResult r = read_lenient(run, kMaxPath);
  // Past the bytes read the buffer may hold anything; a name ends where the file does.
  if (r.count < kMaxPath) run.io[r.count] = 0;
  size_t length = text_length(run.io.data(), kMaxPath);
  run.io[length] = 0;
  position += static_cast<uint32_t>(length) + 1 + k;
  return length;
}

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
    if (value >= capacity) premature_end();
    read_into(run, destination, value, true);
    destination[value] = 0;
  }
  return value;
}

const uint8_t* read_at_cursor(Run& run, uint32_t& cursor, uint8_t n) {
  seek_input(run, cursor);
  cursor += n;
  return read_strict(run, n);
}

size_t narrow_wide_text(uint8_t* text) {
  size_t i = 0;
  while (true) {
    uint8_t low = text[2 * i];
    text[i] = low;
    ++i;
    if (low == 0) return i;
  }
}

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

uint8_t* append_directory(Run& run, const uint8_t* name, uint8_t* end) {
  if (run.directory_depth >= kMaxDepth) fatal_exit("too many files ", 3);
  ++run.directory_depth;
  uint8_t* limit = run.list_memory.data() + kMaxPath - 1;
  while (*name != 0 && end < limit) *end++ = *name++;
  if (end < limit) *end++ = '\\';
  *end = 0;
  return end;
}

void leave_directory(Run& run) {
  if (run.directory_depth > 0) --run.directory_depth;
}

bool create_in_path(Run& run, const uint8_t* name, uint8_t* end) {
  uint8_t* limit = run.list_memory.data() + kMaxPath - 1;
  while (*name != 0 && end < limit) *end++ = *name++;
  *end = 0;
  return create_output(run, run.list_memory.data(), kMaxPath);
}

size_t concat_texts(uint8_t* destination, std::initializer_list<std::string_view> texts) {
  size_t n = 0;
  for (std::string_view t : texts) {
    std::memcpy(destination + n, t.data(), t.size());
    n += t.size();
  }
  destination[n] = 0;
  return n;
}

size_t GrowBlock::grow(size_t n) {
  size_t start = bytes_.empty() ? 2 : bytes_.size();
  size_t total = start + n;
  if (total > 0xFFFF) fatal_exit("**ERROR** Not enough memory!", 7);
  bytes_.resize(total);
  bytes_[0] = static_cast<uint8_t>(total);
  bytes_[1] = static_cast<uint8_t>(total >> 8);
  return start;
}

}  // namespace kestrax
