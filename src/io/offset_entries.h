// Directories of equally sized entries, each a file's offset and its name field, with a
// last entry that only marks where the data ends: a file ends where the next one begins.
#pragma once

#include <cstdint>

namespace kestrax {

struct Run;

struct OffsetEntries {
  uint16_t entry_size;
  // Each file's read takes its entry and at least the next entry's offset.
  uint16_t read_size;
  bool count_16_bit;
};

// The container begins with the count of entries, the closing one included.
void walk_offset_entries(Run& run, const OffsetEntries& format);

}  // namespace kestrax
