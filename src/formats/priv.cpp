// TRE files of Privateer 1: an 8-byte header beginning with the count, then 74-byte records
// whose name begins at their byte 7. There is no signature.
#include "formats/readers.h"
#include "io/record_tables.h"

namespace kestrax {

namespace {

const RecordTable kPrivateerRecords{
    8,
    0,
    {.start = 8, .entry_size = 74, .name_at = 7, .name_width = 57, .offset_at = 66, .size_at = 70}};

}  // namespace

void PRIV(Run& run) {
  walk_without_signature(run, kPrivateerRecords);
}

}  // namespace kestrax
