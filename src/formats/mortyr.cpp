// MAIN.HAL of Mortyr (Wolfschanze 1944): a 32-byte header of signature, count and width
// flag, entries of size, offset and name (32 bytes, or 64 when the flag is set). Reader and
// writer.
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void MORTYR(Run& run) {
  const uint8_t* header = probe_header(run, 32);
  compare_signature(run, "APUK");
  format_recognised(run);
  bool wide = le32(header + 8) != 0;
  walk_fixed_entries(run, {.start = 32,
                           .count = le32(header + 4),
                           .entry_size = static_cast<uint16_t>(wide ? 64 : 32),
                           .name_at = 16,
                           .name_width = static_cast<uint16_t>(wide ? 48 : 16),
                           .offset_at = 4,
                           .size_at = 0,
                           .method = Method::stored()});
}

namespace writer {

// The header, a directory of narrow entries made from the short-name list, then the listed
// files back to back.
void MORTYR(Run& run) {
  constexpr uint32_t kEntry = 32;
  uint32_t count = collect_short_names(run);
  check_container_size(uint64_t{kEntry} * (count + 1) + listed_bytes(run, count));
  create_container(run);
  uint8_t header[kEntry] = {'A', 'P', 'U', 'K'};
  put_le32(header + 4, count);
  write_output(run, header, sizeof header);
  // Entries are gathered in the IoBuffer and written a buffer at a time.
  uint32_t offset = kEntry * (count + 1);
  uint32_t gathered = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = run.creation.list.data() + i * kShortEntrySize;
    uint32_t size = le32(record + kShortNameWidth);
    uint8_t* entry = run.io_buffer.data() + gathered;
    std::memset(entry, 0, kEntry);
    put_le32(entry, size);
    put_le32(entry + 4, offset);
    std::memcpy(entry + 16, record, kShortNameWidth);
    offset += size;
    gathered += kEntry;
    if (gathered + kEntry > kIoBufferSize || i + 1 == count) {
      write_output(run, run.io_buffer.data(), gathered);
      gathered = 0;
    }
  }
  add_listed_files(run, count);
}

}  // namespace writer

}  // namespace kestrax
