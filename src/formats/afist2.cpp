// RES files of Armored Fist 2: a 12-byte signature and the count, then 16-byte entries of a
// masked name and the data offset; each file ends where the next begins, and a closing
// entry gives the last one's end. Reader and writer (which also writes for C3).
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"
#include "io/resource_name_mask.h"

namespace kestrax {

namespace {

constexpr char kResource1[] = "RESOURCE1\r\n\x1A";
constexpr uint16_t kEntrySize = 16;

constexpr auto unmask_name = [](uint8_t* entry, size_t, size_t) {
  toggle_resource_name_mask(entry);
  return FilterAnswer::keep;
};

}  // namespace

void AFIST2(Run& run) {
  const uint8_t* header = probe_header(run, 16);
  compare_signature(run, std::string_view(kResource1, 12));
  format_recognised(run);
  walk_implied_sizes(run, {.start = 16,
                           .count = le32(header + 12),
                           .entry_size = kEntrySize,
                           .name_width = kResourceNameWidth,
                           .offset_at = 12,
                           .closing_entry = true,
                           .method = Method::stored(),
                           .filter = unmask_name});
}

namespace writer {

void AFIST2(Run& run) {
  uint32_t count = collect_short_names(run);
  uint32_t data_start = kEntrySize * (count + 2);
  check_container_size(data_start + listed_bytes(run, count));
  create_container(run);
  // The data goes first; the directory needs its offsets.
  seek_output(run, data_start);
  add_listed_files(run, count);
  uint32_t offset = data_start;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = run.creation.list.data() + i * kShortEntrySize;
    uint32_t size = le32(entry + kShortNameWidth);
    toggle_resource_name_mask(entry);
    put_le32(entry + kShortNameWidth, offset);
    offset += size;
  }
  seek_output(run, 0);
  uint8_t header[kEntrySize];
  std::copy_n(kResource1, 12, header);
  put_le32(header + 12, count);
  write_output(run, header, sizeof header);
  write_list_memory(run, count * kShortEntrySize);
  // The closing entry only supplies the end of the last file.
  uint8_t closing[kEntrySize];
  std::copy_n("DRUXDRUXDRUX", 12, closing);
  put_le32(closing + 12, offset);
  write_output(run, closing, sizeof closing);
}

}  // namespace writer

}  // namespace kestrax
