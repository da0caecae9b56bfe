// Hostile Waters MNG files: entries of a zero-terminated name, the stream's length, four
// bytes no reader needs and the stream's offset; every file is a zlib stream.
#include <algorithm>
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// A name of up to 259 characters, its zero byte and the three fields.
constexpr uint32_t kNameWindow = 260;
constexpr uint32_t kEntryWindow = kNameWindow + 12;

}  // namespace

void HW(Run& run) {
  ReadResult header = read_lenient(run, 8);
  if (header.count < 4) format_mismatch();
  compare_signature(run, "ZGWH");
  format_recognised(run);
  if (header.count < 8) premature_end();
  uint32_t count = le32(run.io_buffer.data() + 4);

  uint64_t position = 8;
  for (uint32_t i = 0; i < count; ++i) {
    ReadResult read = read_lenient_at(run, position, kEntryWindow);
    uint8_t* entry = run.io_buffer.data();
    const void* zero = std::memchr(entry, 0, std::min(read.count, kNameWindow));
    if (!zero) {
      // The entry cannot be parsed when the window was complete; the container ends inside
      // it otherwise.
      if (read.count >= kNameWindow) objectionable();
      premature_end();
    }
    uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - entry);
    if (length + 13 > read.count) premature_end();
    uint32_t packed = le32(entry + length + 1);
    uint32_t offset = le32(entry + length + 9);
    // A file that cannot be created ends the run.
    if (!create_output(run, entry, kNameWindow)) cannot_create();
    copy_to_output(run, method_piece(offset, packed, Method::zlib()));
    position += length + 13;
  }
}

}  // namespace kestrax
