// Shared directory walkers and the small parsing operations readers are built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/copy.h"
#include "io/item.h"

namespace kestrax {

struct Run;

// A callable borrowed for the length of one call, so that a walk allocates nothing.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  // None: a walk without the callable it may take.
  FunctionRef() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f)  // NOLINT(google-explicit-constructor): a borrowed lambda
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }
  explicit operator bool() const { return call_ != nullptr; }

 private:
  void* object_ = nullptr;
  R (*call_)(void*, Args...) = nullptr;
};

enum class FilterAnswer { keep, skip };
// Sees (and may rewrite) each entry in the IoBuffer before it is extracted: the entry, and
// where its name field lies in it.
using NameFilter =
    FunctionRef<FilterAnswer(uint8_t* entry, size_t name_position, size_t name_width)>;

// A directory of equally sized entries, each holding a name field and its file's
// little-endian offset and size.
struct FixedEntries {
  uint32_t start = 0;  // the first entry's offset
  uint32_t count = 0;
  uint16_t entry_size = 0;  // at most 8000
  uint16_t name_at = 0;
  uint16_t name_width = 0;
  uint16_t offset_at = 0;
  uint16_t size_at = 0;
  Method method = Method::stored();
  NameFilter filter = {};
};
// For each entry: read it, create the output from its name, copy its data.
void walk_fixed_entries(Run& run, const FixedEntries& walk);

// Equally sized entries that give only their file's offset: a file ends where the next
// entry's file begins.
struct ImpliedSizes {
  uint32_t start = 0;
  uint32_t count = 0;
  uint16_t entry_size = 0;  // at most 4000
  uint16_t name_at = 0;
  uint16_t name_width = 0;
  uint16_t offset_at = 0;
  // An entry behind the last one only gives the last file's end; without it the last file
  // ends at `end`, or at the container's end.
  bool closing_entry = false;
  std::optional<uint32_t> end = std::nullopt;
  // The next entry's offset is read only for a file that was created; otherwise each entry
  // is read together with the next one's offset before its file is created.
  bool next_after_create = false;
  Method method = Method::stored();
  NameFilter filter = {};
};
// A size is the difference of two offsets as stored: a next offset below its own makes it
// wrap, and the copy then ends at the end of the container.
void walk_implied_sizes(Run& run, const ImpliedSizes& walk);

// Equally sized entries that give name and size; the files lie back to back from
// data_start in entry order, each beginning at a multiple of the alignment.
struct BackToBack {
  uint32_t start = 0;
  uint32_t count = 0;
  uint16_t entry_size = 0;  // at most 8000
  uint16_t name_at = 0;
  uint16_t name_width = 0;
  uint16_t size_at = 0;
  uint32_t data_start = 0;
  uint32_t alignment = 1;
  Method method = Method::stored();
  NameFilter filter = {};
};
// Files that are not created still take their place in the data area.
void walk_back_to_back(Run& run, const BackToBack& walk);

// The item form: the reader says, for each index, what the stored file is; one loop
// creates and copies.
struct Item {
  uint8_t* name = nullptr;  // rewritten by the create
  size_t name_width = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  Method method = Method::stored();
  std::optional<uint64_t> decoded_size = std::nullopt;
};

// describe fills the item of an index and answers false for an entry without a file.
using DescribeItem = FunctionRef<bool(uint32_t index, Item& item)>;
void walk_items(Run& run, uint32_t count, DescribeItem describe);
// Creates and copies one described item.
void extract_item(Run& run, Item& item);

// Reads the recognition header into the IoBuffer; a container too short for it is
// another format.
uint8_t* probe_header(Run& run, uint32_t count);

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
uint8_t* read_at_cursor(Run& run, uint32_t& cursor, uint8_t n);

// 16-bit little-endian characters to 8-bit text in place; returns bytes written with the zero.
size_t narrow_wide_text(uint8_t* text);

struct PathPrefix {
  uint8_t* end;  // where a new name or extension can be appended
  const uint8_t* source_end;
  bool empty;
};
// Copies the source with "/" turned into "\" and cuts it after the last cut character.
PathPrefix copy_path_prefix(const uint8_t* source, uint8_t* destination, uint8_t cut);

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

// ---- Names in a table of their own ----
// Formats whose entries hold no names keep them in a separate table, one name per entry in
// entry order; the reader keeps its place in both tables in step.

// The zero-terminated name at position in a table of names that follow one another: left at
// the start of the IoBuffer, cut to window bytes (less than 8000), and the position moved
// past the name and its zero byte. A longer name is skipped whole, so that the names behind
// it still find their entries; a table that ends before the zero byte is a container that
// ends early. Returns the name's length (at most window).
size_t read_table_name(Run& run, uint64_t& position, uint32_t window);

// Where each entry's little-endian offset and size lie: at offsets + offset_stride * index
// and sizes + size_stride * index (an entry table, or two tables of their own).
struct NameTable {
  uint32_t count = 0;
  uint64_t offsets = 0;
  uint32_t offset_stride = 0;
  uint64_t sizes = 0;
  uint32_t size_stride = 0;
};
struct TableName {
  uint8_t* name;  // rewritten by the create
  size_t width;
};
// next_name gives each index's name and moves the reader's place in its name table on;
// it is called for every entry, whether or not the one before was created.
using NextName = FunctionRef<TableName(uint32_t index)>;
// For each entry: its name, the output; and only for a created output, the entry's offset
// and size and the copy.
void walk_name_table(Run& run, const NameTable& table, NextName next_name);

// ---- Entries that begin with a zero-terminated name ----

// Reads up to `window` bytes (at most 8000) at the position of the current input into the
// IoBuffer, where an entry is a zero-terminated name followed by `fields` bytes, and
// returns the name's length: the fields begin one byte after it. Bytes the read did not
// deliver are never taken: an entry that the bytes read do not hold ends the run as a
// premature end when the input ended early, and as a format the reader cannot handle
// (objectionable) when the whole window was read.
size_t read_terminated_entry(Run& run, uint64_t position, uint32_t window, uint32_t fields);

// ---- Names read by their length or by their end, for directories of variable-length
// entries ----

// Entries of variable length: fixed bytes with the name's length field, the name, and
// fixed bytes behind it. Offset and size are 32-bit numbers among the fixed bytes, counted
// as if the name were not there; every number has the entry's byte order.
struct CountedNames {
  uint64_t start = 0;  // the first entry's offset
  uint32_t count = 0;
  uint8_t length_at = 0;     // where the name's length field lies
  uint8_t length_width = 1;  // 1 to 4 bytes; the name follows the field
  uint8_t after_name = 0;    // fixed bytes behind the name
  uint8_t offset_at = 0;
  uint8_t size_at = 0;
  bool big_endian = false;
};
// Names of this many bytes or more are longer than any entry can hold.
constexpr size_t kCountedNameLimit = 16000;
// For each entry: read it, create the output from the name (its length is the maximum),
// copy the stored data. A name of kCountedNameLimit bytes or more is a container that ends
// early.
void walk_counted_names(Run& run, const CountedNames& walk);

// Reads the zero-terminated name at the offset into the destination (the IoBuffer unless
// another is given) and stores its zero byte. A name without a zero byte within `width`
// bytes is cut to width - 1 bytes (`cut`); one whose end lies past the end of the file is
// a container that ends early.
struct NameRead {
  size_t length;
  bool cut;
};
NameRead read_name_at(Run& run, uint64_t offset, uint32_t width, uint8_t* destination = nullptr);

}  // namespace kestrax
