// GIANTS: a 4-byte signature and the directory's offset. There a zero and the entry
// count; entries of 18 fixed bytes (the stored size, the file's size, 4 bytes, the
// offset, 2 bytes) and the zero-terminated name. A file stored in fewer bytes than its
// size is compressed and left out.
#include <string>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kGiantsFixed = 18;

}  // namespace

void GIANTS(Run& run) {
  const uint8_t* header = probe_header(run, 8);
  compare_signature(run, "\x01\xF1\x08\x66");
  const uint32_t directory = le32(header + 4);
  // Read strictly even before recognition: a directory past the end stops the run.
  const uint8_t* directory_head = read_strict_at(run, directory, 8);
  if (le32(directory_head) != 0) format_mismatch();
  format_recognised(run);
  const uint16_t count = static_cast<uint16_t>(le32(directory_head + 4));
  uint32_t position = directory + 8;
  walk_items(run, count, [&](uint32_t, Item& item) {
    const uint8_t* fixed = read_strict_at(run, position, kGiantsFixed);
    const uint32_t stored = le32(fixed);
    const uint32_t size = le32(fixed + 4);
    const uint32_t offset = le32(fixed + 12);
    size_t length = read_zero_terminated_name(run, position, kGiantsFixed);
    uint8_t* name = run.io_buffer.data();
    if (stored < size) {
      std::string& line = run.scratch_line;
      line.assign("\r\n");
      append_shown_name(run, line, std::string_view(reinterpret_cast<char*>(name), length));
      line += kCompressedNoticeText;
      run.out(line);
      ++run.stats.not_decompressable;
      return false;
    }
    // The stored bytes end with the file's own; what lies before them is not part of it.
    item = {.name = name,
            .name_width = length + kGiantsFixed + 1,
            .offset = uint64_t{offset} + (stored - size),
            .size = size,
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
