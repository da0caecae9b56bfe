// P78: "DBLD1113" and the record count; records one behind the other, each the record's own
// length (the 4 bytes of the field not counted), 4 bytes, the name length, the name padded
// to 4 bytes, two numbers x and y, then y bytes and the file of x - y - 4 bytes.
#include "core/run.h"
#include "formats/readers.h"
#include "io/length_counted_records.h"

namespace kestrax {

namespace {

constexpr RecordShape kP78 = {.head = 12, .length_at = 8, .name_alignment = 4, .tail = 8};

}  // namespace

void P78(Run& run) {
  const uint8_t* header = probe_header(run, 12);
  compare_signature(run, "DBLD1113");
  format_recognised(run);
  const uint32_t count = le32(header + 8);
  uint64_t position = 12;
  walk_items(run, count, [&](uint32_t, Item& item) {
    Record record = read_record(run, position, kP78);
    const uint64_t start = position;
    position += 4 + uint64_t{le32(record.head)};
    const uint32_t x = record.tail32(0);
    const uint32_t y = record.tail32(4);
    // A broken record makes the size wrap; the copy then ends at the end of the container.
    item = {.name = record.terminated_name(record.name_field),
            .name_width = record.name_field,
            .offset = start + 20 + record.name_field + y,
            .size = static_cast<uint32_t>(x - y - 4),
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
