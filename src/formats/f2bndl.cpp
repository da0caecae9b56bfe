// F.E.A.R. 2 bundles: chains of chunks that carry their data inline, with the names in a
// table of their own in front of them. Two layouts:
//
//   BNDL: "BNDL" 03 00 00 00, name table size at 8, chunk count at 20; the name table at
//         24, the chunks behind it, each: name position in the table, length L, 12 bytes,
//         then L - 12 bytes of data (the chunk takes 8 + L bytes)
//   LVRS: "LVRS" 01 00 00 00, chunk count at 8, name table size at 12; the names at 16 in
//         chunk order, each zero-terminated and padded to a multiple of 4; the chunks
//         behind the table, each: length L, then L bytes of data
// Everything is stored.
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kNameWidth = 260;

uint64_t align4(uint64_t position) {
  return (position + 3) & ~uint64_t{3};
}

void read_bndl(Run& run, const uint8_t* header) {
  const uint32_t names = 24;
  const uint32_t count = le32(header + 20);
  if (count == 0) no_files_found();
  uint64_t chunk = uint64_t{names} + le32(header + 8);
  walk_items(run, count, [&](uint32_t, Item& item) {
    const uint8_t* head = read_strict_at(run, chunk, 20);
    const uint32_t name_at = le32(head);
    const uint32_t length = le32(head + 4);
    const uint64_t data = chunk + 20;
    chunk += 8 + uint64_t{length};
    read_name_at(run, uint64_t{names} + name_at, kNameWidth);
    // A chunk shorter than its fixed part gives a size that wraps; the copy then ends at
    // the end of the container.
    item = {.name = run.io_buffer.data(),
            .name_width = kNameWidth,
            .offset = data,
            .size = uint32_t{length - 12},
            .method = Method::stored()};
    return true;
  });
}

void read_lvrs(Run& run, const uint8_t* header) {
  const uint32_t count = le32(header + 8);
  uint64_t chunk = 16 + uint64_t{le32(header + 12)};
  uint64_t name_at = 16;
  walk_items(run, count, [&](uint32_t, Item& item) {
    const uint32_t length = le32(read_strict_at(run, chunk, 4));
    const uint64_t data = chunk + 4;
    chunk += 4 + uint64_t{length};
    NameRead name = read_name_at(run, name_at, kNameWidth);
    // The names lie one after another: a longer one leaves the next ones unknown.
    if (name.cut) objectionable();
    name_at = align4(name_at + name.length + 1);
    item = {.name = run.io_buffer.data(),
            .name_width = kNameWidth,
            .offset = data,
            .size = length,
            .method = Method::stored()};
    return true;
  });
}

}  // namespace

void F2BNDL(Run& run) {
  const uint8_t* header = probe_header(run, 24);
  const bool bndl = std::memcmp(header, "BNDL\x03\0\0\0", 8) == 0;
  if (!bndl) compare_signature(run, std::string_view("LVRS\x01\0\0\0", 8));
  format_recognised(run);
  if (bndl) {
    read_bndl(run, header);
  } else {
    read_lvrs(run, header);
  }
}

}  // namespace kestrax
