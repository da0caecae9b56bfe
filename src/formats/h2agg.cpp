// Heroes of Might and Magic 2's AGG file: the entry count (16 bits) at 0, entries of 12
// bytes from 2 (4 bytes, offset, size), and the names in 15-byte fields, one per entry in
// entry order, filling the end of the container. Everything is stored.
#include "core/run.h"
#include "formats/readers.h"
#include "io/separate_name_tables.h"

namespace kestrax {

void H2AGG(Run& run) {
  format_recognised(run);
  uint16_t count = le16(read_strict_at(run, 0, 2));
  int64_t size = seek_input_end(run);
  uint64_t table_size = 15 * uint64_t{count};
  if (size < 0 || static_cast<uint64_t>(size) < table_size) read_error();
  uint64_t names = static_cast<uint64_t>(size) - table_size;
  walk_name_table(
      run, {.count = count, .offsets = 6, .offset_stride = 12, .sizes = 10, .size_stride = 12},
      [&](uint32_t i) {
        return TableName{read_strict_at(run, names + 15 * uint64_t{i}, 15), 15};
      });
}

}  // namespace kestrax
