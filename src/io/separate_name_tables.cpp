#include "io/separate_name_tables.h"

#include "core/run.h"

namespace kestrax {

void walk_zero_terminated_names(Run& run, const ZeroTerminatedNames& layout,
                                const uint8_t* header) {
  uint32_t count =
      layout.count_16_bits ? le16(header + layout.count_at) : le32(header + layout.count_at);
  uint64_t names = layout.names.of(count);
  // A name table that ends the container is complete: the names are read leniently, and
  // only a name cut off before its zero byte is an early end.
  walk_name_table(run,
                  {.count = count,
                   .offsets = layout.offsets.of(count),
                   .offset_stride = layout.offset_stride,
                   .sizes = layout.sizes.of(count),
                   .size_stride = layout.size_stride},
                  [&](uint32_t) {
                    size_t length = read_table_name(run, names, layout.name_window);
                    return TableName{run.io_buffer.data(), length};
                  });
}

void read_zero_terminated_names(Run& run, const ZeroTerminatedNames& layout) {
  const uint8_t* header = probe_header(run, layout.header);
  compare_signature(run, layout.signature);
  format_recognised(run);
  walk_zero_terminated_names(run, layout, header);
}

}  // namespace kestrax
