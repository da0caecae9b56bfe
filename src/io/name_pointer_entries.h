// Directory entries holding the position of their file's name, its size and its offset;
// the names lie elsewhere, zero-terminated.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrax {

struct Run;

struct NamePointerEntries {
  uint64_t start;
  uint32_t count;
  uint16_t entry_size;
  // Where the names' positions count from; without it, from each entry itself.
  std::optional<uint64_t> name_table = std::nullopt;
};

// Each entry a stored file. A name is read up to its terminator; where the container ends
// first, it lies beyond it (a premature end).
void walk_name_pointer_entries(Run& run, const NamePointerEntries& walk);

}  // namespace kestrax
