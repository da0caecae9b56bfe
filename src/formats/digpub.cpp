// DIGPUB: an executable ("MZ") whose header field at 28 points at a block: "DPBL" and the
// entry count at 10 in 14 bytes, then entries of 21 bytes (a length byte, a 12-byte name,
// the file's size and offset).
#include <algorithm>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kDigpubBlockHeader = 14;
constexpr uint16_t kDigpubEntry = 21;
constexpr uint8_t kDigpubName = 12;

}  // namespace

void DIGPUB(Run& run) {
  // Too short for the header field that points at the directory: an executable without one.
  const uint8_t* header = probe_header(run, 32);
  compare_signature(run, "MZ");
  const uint32_t block = le32(header + 28);
  if (read_lenient_at(run, block, kDigpubBlockHeader).count != kDigpubBlockHeader) {
    format_mismatch();
  }
  compare_signature(run, "DPBL");
  format_recognised(run);
  const uint32_t count = le32(run.io_buffer.data() + 10);
  const uint64_t first = uint64_t{block} + kDigpubBlockHeader;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = read_strict_at(run, first + uint64_t{kDigpubEntry} * i, kDigpubEntry);
    // A longer length would take the size and offset for name bytes.
    const uint8_t length = std::min(entry[0], kDigpubName);
    const uint32_t size = le32(entry + 13);
    const uint32_t offset = le32(entry + 17);
    // A file that cannot be created ends the run.
    if (!create_output(run, entry + 1, length)) cannot_create();
    copy_to_output(run, stored_piece(offset, size));
  }
}

}  // namespace kestrax
