// PAK files of 13th Century - Death or Glory: "PACK", the directory's offset at 8 and the
// count at 16; entries of a 24-byte head and the name its length gives.
#include "core/run.h"
#include "formats/readers.h"
#include "io/headed_name_entries.h"

namespace kestrax {

namespace {

constexpr HeadedNameEntries kEntries = {
    .head = 24, .offset_at = 0, .size_at = 8, .length_at = 16, .width_beyond_name = 0};

// Other formats begin with the same "PACK": during detection a container is taken only when
// each of its entries, name and data lie inside it, and its first name is not empty.
bool directory_fits(Run& run, uint64_t start, uint32_t count) {
  int64_t end = seek_input_end(run);
  if (end < 0) return false;
  const uint64_t size = static_cast<uint64_t>(end);
  if (count == 0 || start + uint64_t{kEntries.head} * count > size) return false;
  uint64_t position = start;
  for (uint32_t i = 0; i < count; ++i) {
    if (position + kEntries.head > size) return false;
    const uint8_t* head = read_strict_at(run, position, kEntries.head);
    uint64_t data_end = uint64_t{le32(head + kEntries.offset_at)} + le32(head + kEntries.size_at);
    uint32_t length = le32(head + kEntries.length_at);
    position += kEntries.head + uint64_t{length};
    if (position > size || data_end > size) return false;
    // Zero bytes read as entries fit anywhere; a real container's first name is never empty.
    if (i == 0 && (length == 0 || read_strict_at(run, position - length, 1)[0] == 0)) return false;
  }
  return true;
}

}  // namespace

void _13C(Run& run) {
  const uint8_t* header = probe_header(run, 24);
  compare_signature(run, "PACK");
  uint32_t directory = le32(header + 8);
  uint32_t count = le32(header + 16);
  if (run.detecting && !directory_fits(run, directory, count)) format_mismatch();
  format_recognised(run);
  walk_headed_name_entries(run, kEntries, directory, count);
}

}  // namespace kestrax
