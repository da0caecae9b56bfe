// Hellforces RES files: no signature; the layout is Border Zone's (io/zlib_records.h).
#include "core/run.h"
#include "formats/readers.h"
#include "io/zlib_records.h"

namespace kestrax {

void HF(Run& run) {
  format_recognised(run);
  walk_zlib_records(run, le32(read_strict(run, 4)));
}

}  // namespace kestrax
