/*
 * Completes a copy of a table's record layout with the count found in the header, then leaves the
 * walk to walk_fixed_entries.
 */
#include "io/record_tables.h"

#include "core/run.h"

namespace kestrax {

void walk_record_table(Run& run, const uint8_t* header, const RecordTable& table) {
  FixedEntries walk = table.records;
  walk.count = le32(header + table.count_at);
  walk.method = Method::stored();
  walk_fixed_entries(run, walk);
}

void walk_without_signature(Run& run, const RecordTable& table) {
  format_recognised(run);
  walk_record_table(run, read_strict(run, table.header_size), table);
}

}  // namespace kestrax
