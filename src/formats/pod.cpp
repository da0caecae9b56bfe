// POD files of Terminal Velocity: an 84-byte header beginning with the count, then 40-byte
// records. There is no signature.
#include "formats/readers.h"
#include "io/record_tables.h"

namespace kestrax {

void POD(Run& run) {
  walk_without_signature(run, kPodRecords);
}

}  // namespace kestrax
