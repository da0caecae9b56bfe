/*
 * Walks entries of varying length: where one begins is known once the name before it has been
 * measured, so position is carried from entry to entry.
 */
#include "io/terminated_name_entries.h"

#include <cstring>

#include "core/run.h"
#include "io/walkers.h"

namespace kestrax {

void walk_terminated_name_entries(Run& run, const TerminatedNameEntries& entries, uint64_t start,
                                  uint32_t count, uint64_t data_base) {
  uint64_t position = start;
  walk_items(run, count, [&](uint32_t, Item& item) {
    ReadResult read = read_lenient_at(run, position, entries.window);
    uint8_t* entry = run.io_buffer.data();
    // Checked first because the subtraction below would wrap if fewer bytes than the head were
    // read.
    if (read.count < entries.head) premature_end();
    uint8_t* name = entry + entries.head;
    const void* zero = std::memchr(name, 0, read.count - entries.head);
    if (zero == nullptr) {
      if (read.ok) objectionable();
      premature_end();
    }
    size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - name);
    uint64_t next = position + entries.head + length + 1;
    // Rounds up to the alignment, which must not be zero: head 8 and "A.TXT" at 100 end at 114, so
    // alignment 4 gives 116.
    position = (next + entries.alignment - 1) / entries.alignment * entries.alignment;
    item = {.name = name,
            .name_width = length + 1,
            .offset = data_base + le32(entry),
            .size = le32(entry + 4),
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
