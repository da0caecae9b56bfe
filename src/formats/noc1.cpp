// The POD file of Nocturne: the one-file variant of the POD format, whose header holds
// nothing but the count.
#include <algorithm>

#include "core/run.h"
#include "formats/readers.h"
#include "io/record_tables.h"

namespace kestrax {

void NOC1(Run& run) {
  const uint8_t* header = probe_header(run, kPodRecords.header_size);
  // The one-file variant leaves everything after its count empty.
  if (std::any_of(header + 4, header + kPodRecords.header_size, [](uint8_t b) { return b != 0; })) {
    format_mismatch();
  }
  if (le32(header) == 0) format_mismatch();
  format_recognised(run);
  walk_record_table(run, header, kPodRecords);
}

}  // namespace kestrax
