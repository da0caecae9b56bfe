// Containers whose entries hold no names: the names lie in a table of their own, one name
// per entry in entry order, and the reader keeps its place in both tables in step.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/walkers.h"

namespace kestrax {

struct Run;

// A place that grows with the entry count: at + per_entry * count.
struct Scaled {
  uint64_t at;
  uint64_t per_entry;
  uint64_t of(uint32_t count) const { return at + per_entry * count; }
};

// A signature, a count, the offsets and sizes in one table or two, and zero-terminated
// names one after another in entry order, all behind the entries.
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

// The walk over a recognised container of this layout whose header is given.
void walk_zero_terminated_names(Run& run, const ZeroTerminatedNames& layout, const uint8_t* header);
// Recognises the container by its signature and walks it.
void read_zero_terminated_names(Run& run, const ZeroTerminatedNames& layout);

}  // namespace kestrax
