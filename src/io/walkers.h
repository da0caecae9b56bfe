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

namespace kestrax {

struct Run;

// The path being built by readers that walk directory trees.
struct PathState {
  int depth = 0;
};

enum class FilterAnswer { keep, skip };
// Sees (and may rewrite or handle) each entry in the IoBuffer before it is extracted.
struct NameFilter {
  FilterAnswer (*filter)(Run& run, void* context, uint8_t* entry, size_t name_position,
                         size_t name_width) = nullptr;
  void* context = nullptr;
};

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
  NameFilter filter = {};
};
// Files that are not created still take their place in the data area.
void walk_back_to_back(Run& run, const BackToBack& walk);

// The item form: the reader says, for each index, what the stored file is; one loop
// creates, selects and copies.
enum class Method : uint8_t {
  as_selected,  // the copy mode stays as the reader last selected it
  stored,
  decompress,  // through the active decoder
  own,         // through the item's chunk processor, then stored
};
struct Item {
  uint8_t* name = nullptr;  // rewritten by the create
  size_t name_width = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  Method method = Method::as_selected;
  ChunkProcessor processor = {};
};

// A callable borrowed for the length of one call, so that a walk allocates nothing.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f)  // NOLINT(google-explicit-constructor): a borrowed lambda
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// describe fills the item of an index and answers false for an entry without a file.
using DescribeItem = FunctionRef<bool(uint32_t index, Item& item)>;
void walk_items(Run& run, uint32_t count, DescribeItem describe);
// Creates, selects and copies one described item.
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

// ---- Copies from an offset that is a sum ----
// Copies size bytes from an offset that a reader added up without wrapping (a base and a
// position): data past 4 GiB lies past the end of any container, so such a copy ends the
// run with the premature-end error. A copy of 0 bytes reads nothing and keeps the offset's
// low 32 bits.
void copy_to_output_at(Run& run, uint32_t size, uint64_t offset);

}  // namespace kestrax
