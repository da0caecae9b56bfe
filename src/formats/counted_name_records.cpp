// Directories whose entries have no fixed size: each entry says how long its name is (or how
// long it is itself), so the next entry is found from the lengths just read. OMINOUS stores
// every byte of its container inverted.
#include <array>
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

void invert(uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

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

constexpr size_t kMaxTail = 12;

// One entry read into the IoBuffer: its head, then its name field. The fields behind the
// name are kept apart, so that the name can be terminated in place.
struct Record {
  const uint8_t* head;
  uint8_t* name;
  uint32_t name_length;  // the name's bytes as stored
  uint32_t name_field;   // the same padded
  std::array<uint8_t, kMaxTail> tail;
  uint64_t end;  // where the entry ends
  uint32_t tail32(size_t at) const { return le32(tail.data() + at); }
};

// An entry too long for the IoBuffer (the terminator needs room too). One that runs past the
// end of the container ends early, as its read would; no real name is as long as one that
// the container holds, and such an entry cannot be parsed.
[[noreturn]] void entry_too_long(Run& run, uint64_t end) {
  int64_t size = seek_input_end(run);
  if (size < 0) read_error();
  if (end > static_cast<uint64_t>(size)) premature_end();
  objectionable();
}

Record read_record(Run& run, uint64_t position, const RecordShape& shape) {
  uint8_t* head = read_strict_at(run, position, shape.head);
  if (shape.inverted) invert(head, shape.head);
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
  if (shape.inverted) invert(name, rest);
  Record record{head,
                name,
                static_cast<uint32_t>(length),
                static_cast<uint32_t>(padded),
                {},
                position + shape.head + rest};
  std::memcpy(record.tail.data(), name + padded, shape.tail);
  return record;
}

// A name stored without a terminator, ended after its field.
uint8_t* terminate_name(Record& record, uint32_t length) {
  record.name[length] = 0;
  return record.name;
}

constexpr RecordShape kNikopol = {.head = 24, .length_at = 12, .length_bias = -24};
constexpr RecordShape kRequital = {.tail = 8};
constexpr RecordShape kZanza = {.tail = 8};
constexpr RecordShape kPea = {.head = 6, .length_at = 4, .length_width = 2, .tail = 10};
constexpr RecordShape kP78 = {.head = 12, .length_at = 8, .name_alignment = 4, .tail = 8};
constexpr RecordShape kStolpak = {.length_bias = 1};
constexpr RecordShape kOminous = {.tail = 12, .inverted = true};

bool uninvert_chunk(Run& run, void*, uint16_t length, bool) {
  invert(run.io_buffer.data(), length);
  return true;
}

}  // namespace

void NIKOPOL(Run& run) {
  // A container shorter than the header is tested on the bytes it has, the missing ones
  // taken as 0 (bytes left in the IoBuffer by earlier reads are not the container's); a
  // count it does not hold ends it early.
  ReadResult read = read_lenient(run, 16);
  uint8_t* h = run.io_buffer.data();
  std::memset(h + read.count, 0, 16 - read.count);
  compare_signature(run, "PAK ");
  if (le32(h + 12) != 0) format_mismatch();
  format_recognised(run);
  if (read.count < 8) premature_end();
  uint64_t position = 16;
  walk_items(run, le32(h + 4), [&](uint32_t, Item& item) {
    Record r = read_record(run, position, kNikopol);
    position = r.end;
    item = {.name = r.name,
            .name_width = r.name_length,
            .offset = le32(r.head),
            .size = le32(r.head + 4)};
    return true;
  });
}

void REQUITAL(Run& run) {
  uint32_t count = le32(read_strict(run, 4));
  // No signature to test: the header read is all there is to recognise.
  format_recognised(run);
  uint64_t position = 4;
  walk_items(run, count, [&](uint32_t, Item& item) {
    Record r = read_record(run, position, kRequital);
    position = r.end;
    item = {.name = terminate_name(r, r.name_length),
            .name_width = r.name_length + 1u,
            .offset = r.tail32(0),
            .size = r.tail32(4)};
    return true;
  });
}

void ZANZA(Run& run) {
  const uint8_t* h = probe_header(run, 8);
  if (le32(h) != 0) format_mismatch();
  format_recognised(run);
  uint32_t count = le32(h + 4);
  // The data area follows the entries and a dword behind them.
  uint64_t position = 8;
  for (uint32_t i = 0; i < count; ++i) {
    position += 4 + uint64_t{le32(read_strict_at(run, position, 4))} + 8;
  }
  uint64_t data = position + 4;
  position = 8;
  for (uint32_t i = 0; i < count; ++i) {
    Record r = read_record(run, position, kZanza);
    position = r.end;
    uint32_t at = r.tail32(0);
    // The length counts 8 bytes that are not part of the file; less wraps as stored.
    uint32_t size = r.tail32(4) - 8;
    if (create_output(run, terminate_name(r, r.name_length), r.name_length)) {
      copy_from_sum(run, size, data + at);
    }
  }
}

void PEA(Run& run) {
  const uint8_t* h = probe_header(run, 112);
  compare_signature(run, "xp10");
  format_recognised(run);
  uint32_t count = le32(h + 8);
  // A chain of length-prefixed blocks; the 0 that ends it begins the first entry.
  uint64_t position = 112;
  while (uint16_t skip = le16(read_strict_at(run, position, 2))) position += 2u + skip;
  walk_items(run, count, [&](uint32_t, Item& item) {
    Record r = read_record(run, position, kPea);
    position = r.end;
    // The name is taken with the byte behind it, as the format's reader always did.
    item = {.name = r.name,
            .name_width = r.name_length + 1u,
            .offset = r.tail32(2),
            .size = r.tail32(6)};
    return true;
  });
}

void P78(Run& run) {
  const uint8_t* h = probe_header(run, 12);
  compare_signature(run, "DBLD1113");
  format_recognised(run);
  uint32_t count = le32(h + 8);
  uint64_t position = 12;
  for (uint32_t i = 0; i < count; ++i) {
    Record r = read_record(run, position, kP78);
    uint64_t record = position;
    position += 4 + uint64_t{le32(r.head)};
    uint32_t x = r.tail32(0);
    uint32_t y = r.tail32(4);
    if (!create_output(run, terminate_name(r, r.name_field), r.name_field)) continue;
    // A broken record makes the size wrap; the copy then ends at the end of the container.
    copy_from_sum(run, x - y - 4, record + 20 + r.name_field + y);
  }
}

void STOLPAK(Run& run) {
  constexpr std::string_view kSignature("BBPK\x64\0\0\0", 8);
  const uint8_t* h = probe_header(run, 32);
  compare_signature(run, kSignature);
  format_recognised(run);
  uint32_t count = le32(h + 8);
  // The names follow the file table, each with its length and its terminator.
  uint64_t position = 32 + uint64_t{16} * count;
  for (uint32_t k = 0; k < count; ++k) {
    Record r = read_record(run, position, kStolpak);
    position = r.end;
    if (!create_output(run, r.name, r.name_length)) continue;
    const uint8_t* file = read_strict_at(run, 32 + uint64_t{16} * k, 16);
    copy_to_output(run, le32(file), le32(file + 8));
  }
}

void OMINOUS(Run& run) {
  uint8_t* h = probe_header(run, 8);
  format_recognised(run);
  invert(h, 8);
  uint32_t count = le32(h);
  set_chunk_processor(run, {uninvert_chunk, nullptr});
  uint64_t position = 8;
  walk_items(run, count, [&](uint32_t, Item& item) {
    Record r = read_record(run, position, kOminous);
    // A gap of the entry's own lies between it and the next.
    position = r.end + r.tail32(8);
    item = {.name = terminate_name(r, r.name_length),
            .name_width = r.name_length + 12u,
            .offset = r.tail32(0),
            .size = r.tail32(4)};
    return true;
  });
}

}  // namespace kestrax
