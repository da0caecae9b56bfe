// DUNEQV: a 4-byte signature, a zero, the directory's offset and the entry count; entries
// of a name ended by a line feed, the file's offset and its size.
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kDuneqvWindow = 268;
constexpr uint32_t kDuneqvFields = 8;

}  // namespace

void DUNEQV(Run& run) {
  const uint8_t* header = probe_header(run, 16);
  compare_signature(run, "\x72\x10\xEA\xF4");
  if (le32(header + 4) != 0) format_mismatch();
  format_recognised(run);
  const uint32_t directory = le32(header + 8);
  const uint32_t count = le32(header + 12);
  uint64_t position = directory;
  walk_items(run, count, [&](uint32_t, Item& item) {
    ReadResult window = read_lenient_at(run, position, kDuneqvWindow);
    uint8_t* name = run.io_buffer.data();
    // Bytes that hold no line feed, however many the container had, are no entry.
    const void* feed = std::memchr(name, '\n', window.count);
    if (!feed) objectionable();
    const uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(feed) - name);
    const uint64_t fields_at = position + length + 1;
    uint8_t fields[kDuneqvFields];
    if (length + 1 + kDuneqvFields <= window.count) {
      std::memcpy(fields, name + length + 1, kDuneqvFields);
    } else {
      // Behind a name that nearly fills the window they lie past the bytes read; the name
      // stays where it is.
      if (!run.input.current->seek(fields_at)) read_error();
      read_into(run, fields, kDuneqvFields, true);
    }
    position = fields_at + kDuneqvFields;
    // A drive letter is doubled, a leading parent reference kept as a directory of its own.
    if (length >= 2 && name[1] == ':') {
      name[1] = name[0];
    } else if (length >= 2 && name[0] == '.' && name[1] == '.') {
      name[0] = name[1] = '$';
    }
    item = {.name = name,
            .name_width = length,
            .offset = le32(fields),
            .size = le32(fields + 4),
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
