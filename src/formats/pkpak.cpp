// Painkiller PAK files: NecroVisioN's layout, read by its reader.
#include "formats/nvpak.h"
#include "formats/readers.h"

namespace kestrax {

void PKPAK(Run& run) {
  read_scrambled_pak(run, kPainkiller);
}

}  // namespace kestrax
