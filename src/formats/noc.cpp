// NOC: "POD2", a nonzero value at 4 and the entry count at 88 in a 96-byte header; entries
// of 20 bytes (the name's place in the name table, size, offset); the name table behind
// them.
#include "core/run.h"
#include "formats/readers.h"
#include "io/name_bytes.h"

namespace kestrax {

void NOC(Run& run) {
  const uint8_t* header = probe_header(run, 96);
  compare_signature(run, "POD2");
  if (le32(header + 4) == 0) format_mismatch();
  format_recognised(run);
  const uint32_t count = le32(header + 88);
  const uint64_t names = 96 + uint64_t{20} * count;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    const uint8_t* entry = read_strict_at(run, 96 + uint64_t{20} * i, 20);
    const uint64_t name_at = names + le32(entry);
    const uint32_t size = le32(entry + 4);
    const uint32_t offset = le32(entry + 8);
    ReadResult read = read_lenient_at(run, name_at, 260);
    item = {.name = run.io_buffer.data(),
            .name_width = stored_name_length(run.io_buffer.data(), read.count),
            .offset = offset,
            .size = size,
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
