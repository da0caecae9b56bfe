// Directory entries that say how long their name is: a head holding the length field, the
// name (padded or not) and fields behind it. The next entry is found from the lengths just
// read. Some formats store every byte of the entry inverted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "io/input.h"

namespace kestrax {

struct Run;

// Where an entry keeps the length of its name, and what lies around the name.
struct RecordShape {
  uint8_t head = 4;            // bytes before the name
  uint8_t length_at = 0;       // the length field, inside the head
  uint8_t length_width = 4;    // 2 or 4 bytes
  int8_t length_bias = 0;      // the name's bytes: the stored length plus this
  uint8_t name_alignment = 1;  // the name field is padded to a multiple of this
  uint8_t tail = 0;            // bytes of fields behind the name
  bool inverted = false;       // every byte is stored XOR 0xFF
};

constexpr size_t kMaxRecordTail = 12;

// One entry read into the IoBuffer: its head, then its name field. The fields behind the
// name are kept apart, so that the name can be terminated in place. Head and name are
// valid until the next read.
struct Record {
  const uint8_t* head;
  uint8_t* name;
  uint32_t name_length;  // the name's bytes as stored
  uint32_t name_field;   // the same padded
  std::array<uint8_t, kMaxRecordTail> tail;
  uint64_t end;  // where the entry ends
  uint32_t tail32(size_t at) const { return le32(tail.data() + at); }
  // A name stored without a terminator, ended after `length` bytes of its field.
  uint8_t* terminated_name(uint32_t length) {
    name[length] = 0;
    return name;
  }
};

// Reads the entry at position. One too long for the IoBuffer ends the run: early when it
// runs past the end of the container, else as a format the reader cannot handle.
Record read_record(Run& run, uint64_t position, const RecordShape& shape);

void invert_bytes(uint8_t* bytes, size_t n);

}  // namespace kestrax
