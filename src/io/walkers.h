// Shared directory walkers and the small parsing operations readers are built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace kestrax {

struct Run;

enum class FilterAnswer { keep, skip };
// Sees (and may rewrite or handle) each entry in the IoBuffer before it is extracted.
struct NameFilter {
  FilterAnswer (*filter)(Run& run, void* context, uint8_t* entry, size_t name_position,
                         size_t name_width) = nullptr;
  void* context = nullptr;
};

struct FixedEntries {
  uint32_t directory_start;
  uint32_t entry_count;
  uint16_t entry_size;  // at most 8000
  uint16_t name_position;
  uint16_t name_width;
  uint16_t offset_position;
  uint16_t size_position;
  NameFilter filter = {};
};

// For each entry: read it, create the output from its name, copy its data.
void walk_fixed_entries(Run& run, const FixedEntries& walk);

// Reads the recognition header into the IoBuffer; a container too short for it is
// another format.
const uint8_t* probe_header(Run& run, uint32_t count);

// The bytes at the place in the IoBuffer must be the expected ones, or the format is another.
void compare_signature(Run& run, std::string_view expected, size_t place = 0);

// Bytes before the first zero byte, at most maximum - 1.
size_t text_length(const uint8_t* text, size_t maximum);

// Reads the zero-terminated name at the current read position (left at the start of the
// IoBuffer) and advances position by its length, its zero byte and k, so that an entry
// position can move past the entry's k fixed bytes and the name behind them at once.
// Returns the name's length.
size_t read_zero_terminated_name(Run& run, uint32_t& position, uint32_t k);

// A length field of 1 to 4 bytes at position; position skips the field and the bytes it
// counts. With a destination those bytes are read into it, followed by a zero byte; a
// length that does not fit its capacity is a container that ends early.
uint32_t read_counted_field(Run& run, uint32_t& position, int width, bool big_endian,
                            uint8_t* destination = nullptr, size_t capacity = 0);

// Reads n bytes at the cursor into the IoBuffer and advances the cursor.
const uint8_t* read_at_cursor(Run& run, uint32_t& cursor, uint8_t n);

// 16-bit little-endian characters to 8-bit text in place; returns bytes written with the zero.
size_t narrow_wide_text(uint8_t* text);

struct PathPrefix {
  uint8_t* end;  // where a new name or extension can be appended
  const uint8_t* source_end;
  bool empty;
};
// Copies the source with "/" turned into "\" and cuts it after the last cut character.
PathPrefix copy_path_prefix(const uint8_t* source, uint8_t* destination, uint8_t cut);

// Appends "name\" to the path being built in the list memory; the depth is limited.
uint8_t* append_directory(Run& run, const uint8_t* name, uint8_t* end);
void leave_directory(Run& run);
// Appends the name and creates the whole path being built.
bool create_in_path(Run& run, const uint8_t* name, uint8_t* end);

size_t concat_texts(uint8_t* destination, std::initializer_list<std::string_view> texts);

// A table that grows in memory; its first 16-bit word counts the bytes in use, itself
// included, so the whole block holds at most 65535 bytes.
class GrowBlock {
 public:
  // Room for n more bytes; returns where they begin (the block may move).
  size_t grow(size_t n);
  uint8_t* data() { return bytes_.data(); }
  size_t used() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace kestrax
