// SQ? files of World War 2 Fighters: a 16-byte header that begins with its own length and
// holds the count at 12, then 48-byte records.
#include "core/run.h"
#include "formats/readers.h"
#include "io/record_tables.h"

namespace kestrax {

namespace {

const RecordTable kWw2fRecords{16,
                               12,
                               {.start = 16,
                                .entry_size = 48,
                                .name_at = 16,
                                .name_width = 32,
                                .offset_at = 12,
                                .size_at = 4}};

}  // namespace

void WW2F(Run& run) {
  const uint8_t* header = probe_header(run, kWw2fRecords.header_size);
  // The first value is the header's own length.
  if (le32(header) != kWw2fRecords.header_size) format_mismatch();
  format_recognised(run);
  walk_record_table(run, header, kWw2fRecords);
}

}  // namespace kestrax
