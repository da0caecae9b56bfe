// Directory entries of a fixed head holding the file's offset and size, then the name and
// its terminator; the next entry begins behind it, at a multiple of the alignment.
#pragma once

#include <cstdint>

namespace kestrax {

struct Run;

struct TerminatedNameEntries {
  uint16_t head;
  uint16_t window;  // bytes read at each entry: the head and the longest name with its zero
  uint32_t alignment;
};

// Each entry a stored file; offsets count from data_base. The window is read leniently,
// since the last entry may lie closer to the end than a whole window; the entry itself must
// be there, and a whole window without a terminator is no entry (objectionable).
void walk_terminated_name_entries(Run& run, const TerminatedNameEntries& entries, uint64_t start,
                                  uint32_t count, uint64_t data_base);

}  // namespace kestrax
