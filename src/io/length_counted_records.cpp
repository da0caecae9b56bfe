#include "io/length_counted_records.h"

#include <cstring>

#include "core/run.h"

namespace kestrax {

void invert_bytes(uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

namespace {

// An entry too long for the IoBuffer (the terminator needs room too). One that runs past the
// end of the container ends early, as its read would; no real name is as long as one that
// the container holds, and such an entry cannot be parsed.
[[noreturn]] void entry_too_long(Run& run, uint64_t end) {
  int64_t size = seek_input_end(run);
  if (size < 0) read_error();
  if (end > static_cast<uint64_t>(size)) premature_end();
  objectionable();
}

}  // namespace

Record read_record(Run& run, uint64_t position, const RecordShape& shape) {
  uint8_t* head = read_strict_at(run, position, shape.head);
  if (shape.inverted) invert_bytes(head, shape.head);
  const uint8_t* field = head + shape.length_at;
  uint32_t stored = shape.length_width == 2 ? le16(field) : le32(field);
  int64_t length = int64_t{stored} + shape.length_bias;
  // An entry shorter than its own head: its name, counted in 32 bits, would reach past the
  // end of any container.
  if (length < 0) premature_end();
  uint64_t alignment = shape.name_alignment;
  uint64_t padded = (static_cast<uint64_t>(length) + alignment - 1) / alignment * alignment;
  if (shape.head + padded + shape.tail >= kIoBufferSize) {
    entry_too_long(run, position + shape.head + padded + shape.tail);
  }
  uint32_t rest = static_cast<uint32_t>(padded) + shape.tail;
  uint8_t* name = head + shape.head;
  read_into(run, name, rest, true);
  if (shape.inverted) invert_bytes(name, rest);
  Record record{head,
                name,
                static_cast<uint32_t>(length),
                static_cast<uint32_t>(padded),
                {},
                position + shape.head + rest};
  std::memcpy(record.tail.data(), name + padded, shape.tail);
  return record;
}

}  // namespace kestrax
