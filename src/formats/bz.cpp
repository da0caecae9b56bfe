// Border Zone RES files: no signature; the layout is Hellforces' (io/zlib_records.h).
#include "core/run.h"
#include "formats/readers.h"
#include "io/zlib_records.h"

namespace kestrax {

void BZ(Run& run) {
  const uint8_t* header = probe_header(run, 4);
  format_recognised(run);
  walk_zlib_records(run, le32(header));
}

}  // namespace kestrax
