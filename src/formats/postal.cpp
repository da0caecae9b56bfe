// Postal SAK files: the signature, a 16-bit count, then entries of a zero-terminated name
// and an offset; a file ends where the next begins, and the last at the end of the
// container.
#include <array>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr std::string_view kPostalSignature{"SAK \x01\0\0\0", 8};
constexpr uint32_t kPostalWindow = 528;
constexpr uint32_t kOffsetField = 4;

}  // namespace

void POSTAL(Run& run) {
  const uint8_t* header = probe_header(run, 10);
  compare_signature(run, kPostalSignature);
  format_recognised(run);
  uint16_t count = le16(header + 8);
  // The name is kept here while the next entry is read for the file's end.
  std::array<uint8_t, kPostalWindow> name{};
  uint64_t position = 10;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    size_t length = read_terminated_entry(run, position, kPostalWindow, kOffsetField);
    const uint8_t* entry = run.io_buffer.data();
    uint32_t offset = le32(entry + length + 1);
    std::memcpy(name.data(), entry, length + 1);
    position += length + 1 + kOffsetField;
    uint32_t end;
    if (i + 1 == count) {
      end = container_end(run);
    } else {
      size_t next = read_terminated_entry(run, position, kPostalWindow, kOffsetField);
      end = le32(run.io_buffer.data() + next + 1);
    }
    item = {.name = name.data(),
            .name_width = length,
            .offset = offset,
            .size = end - offset,
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
