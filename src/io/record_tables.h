// Headers that keep the entry count at a fixed place, followed by a directory of equally
// sized records that give each stored file's name, offset and size.
#pragma once

#include <cstdint>

#include "io/walkers.h"

namespace kestrax {

struct Run;

struct RecordTable {
  uint16_t header_size;
  uint16_t count_at;
  FixedEntries records;  // without a count or a method: the walk gives them
};

// The records of Terminal Velocity's POD files, which Nocturne's one-file variant shares.
inline const RecordTable kPodRecords{
    84, 0, {.start = 84, .entry_size = 40, .name_width = 32, .offset_at = 36, .size_at = 32}};

// Walks the records of the header's count; every file is stored.
void walk_record_table(Run& run, const uint8_t* header, const RecordTable& table);
// A format without a signature to test: recognised before the header is read, which must
// then be there.
void walk_without_signature(Run& run, const RecordTable& table);

}  // namespace kestrax
