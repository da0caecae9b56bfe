// VBF files of Chronicles of Mystery: the signature, the directory's length, entries of a
// zero-terminated name and a size; the files lie back to back behind the directory.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kVbfWindow = 264;
constexpr uint32_t kSizeField = 4;

}  // namespace

void VBF(Run& run) {
  const uint8_t* header = probe_header(run, 8);
  compare_signature(run, "VXBG");
  format_recognised(run);
  uint64_t directory_end = 8 + uint64_t{le32(header + 4)};
  uint64_t data = directory_end;
  uint64_t position = 8;
  // The end is tested after each entry, so a directory of length 0 still has one.
  do {
    size_t length = read_terminated_entry(run, position, kVbfWindow, kSizeField);
    position += length + 1 + kSizeField;
    uint8_t* entry = run.io_buffer.data();
    uint32_t size = le32(entry + length + 1);
    // A file that is not created still takes its place in the data.
    Item item = {.name = entry,
                 .name_width = length + 1,
                 .offset = data,
                 .size = size,
                 .method = Method::stored()};
    data += size;
    extract_item(run, item);
  } while (position < directory_end);
}

}  // namespace kestrax
