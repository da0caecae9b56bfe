// Writers of GRP and MORTYR containers: header, a directory made from the short-name
// list, then the listed files back to back.
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax::writer {

void GRP(Run& run) {
  uint32_t count = collect_short_names(run);
  check_container_size(16ull * (count + 1) + listed_bytes(run, count));
  create_container(run);
  uint8_t header[16];
  // Build-engine games load only containers that carry their own signature.
  std::memcpy(header, run.creation.grp_build_signature ? "KenSilverman" : "ZephyrOrbits", 12);
  put_le32(header + 12, count);
  write_output(run, header, sizeof header);
  // The list entries are the directory entries as they stand.
  write_list_memory(run, count * kShortEntrySize);
  add_listed_files(run, count);
}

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
    const uint8_t* record = run.list_memory.data() + i * kShortEntrySize;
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

}  // namespace kestrax::writer
