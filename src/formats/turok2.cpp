// TUROK2: the entry count and the data area's length; entries of 8 bytes (the file's
// offset in the data area and its size); 4 bytes; the zero-terminated names in entry
// order. The data area is the end of the container.
#include "core/run.h"
#include "formats/readers.h"
#include "io/name_bytes.h"

namespace kestrax {

void TUROK2(Run& run) {
  // No signature to test.
  format_recognised(run);
  const uint8_t* header = read_strict(run, 8);
  const uint32_t entries = le32(header);
  const uint32_t data_length = le32(header + 4);
  int64_t container_size = seek_input_end(run);
  if (container_size < 0) read_error();
  // A length larger than the container puts the data area before its start, where every
  // copy is past the end.
  const int64_t data = container_size - data_length;
  uint64_t name_at = 12 + uint64_t{8} * entries;
  const uint16_t count = static_cast<uint16_t>(entries);
  for (uint32_t k = 0; k < count; ++k) {
    // The last names may lie close to the end of the container: what is there is read.
    ReadResult read = read_lenient_at(run, name_at, 64);
    uint8_t* name = run.io_buffer.data();
    size_t length = stored_name_length(name, read.count);
    if (length == read.count && read.count < 64) premature_end();
    name_at += length + 1;
    if (!create_output(run, name, 64)) continue;
    // The entry is read only for a file that was created.
    const uint8_t* entry = read_strict_at(run, 8 + uint64_t{8} * k, 8);
    copy_to_output(run, stored_piece(static_cast<uint64_t>(data + le32(entry)), le32(entry + 4)));
  }
}

}  // namespace kestrax
