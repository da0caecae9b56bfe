// Daikatana packfiles: a directory of 72-byte entries; each file is stored as it is, or
// compressed with runs and short back-references of this format's own.
#include <algorithm>
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint16_t kEntrySize = 72;
constexpr uint16_t kNameWidth = 56;
constexpr uint16_t kOffsetAt = 56;
constexpr uint16_t kDecodedSizeAt = 60;
constexpr uint16_t kStoredSizeAt = 64;
constexpr uint16_t kMethodAt = 68;

// The output ring is also the window of the back-references.
constexpr size_t kRingSize = 8000;
constexpr uint8_t kEndOfData = 0xFF;

struct PackedFile {
  uint32_t offset;
  uint32_t decoded_size;
  uint32_t stored_size;
};

// The stored bytes of one file, read in pieces of the IoBuffer's size.
class PackedInput {
 public:
  PackedInput(Run& run, uint32_t size) : run_(run), remaining_(size) {}

  // False when the stored bytes are used up.
  bool take(uint8_t& byte) {
    if (at_ == length_) {
      if (remaining_ == 0) return false;
      length_ = std::min<uint32_t>(remaining_, kIoBufferSize);
      if (!read_into(run_, run_.io_buffer.data(), length_, false).ok) read_error();
      remaining_ -= length_;
      at_ = 0;
    }
    byte = run_.io_buffer[at_++];
    return true;
  }

  // A byte that an operation needs: data that ends inside an operation is corrupt.
  uint8_t need() {
    uint8_t byte;
    if (!take(byte)) decompression_error();
    return byte;
  }

 private:
  Run& run_;
  uint32_t remaining_;
  uint32_t at_ = 0;
  uint32_t length_ = 0;
};

// The decoded bytes, written to the output whenever the ring is full and once at the end.
class OutputRing {
 public:
  explicit OutputRing(Run& run) : run_(run), ring_(run.list_memory.data()) {
    // Damaged data may reach back before the file's first byte; it finds zeros there, not
    // what an earlier file left.
    std::memset(ring_, 0, kRingSize);
  }

  void put(uint8_t byte) {
    if (at_ == kRingSize) {
      write_output(run_, ring_, kRingSize);
      at_ = 0;
    }
    ring_[at_++] = byte;
  }

  // Copies length bytes one by one from distance bytes behind, so a distance shorter than
  // the length repeats the latest bytes.
  void copy_back(size_t distance, size_t length) {
    size_t source = at_ >= distance ? at_ - distance : at_ + kRingSize - distance;
    for (size_t i = 0; i < length; ++i) {
      if (source == kRingSize) source = 0;
      put(ring_[source++]);
    }
  }

  void flush() { write_output(run_, ring_, at_); }

 private:
  Run& run_;
  uint8_t* ring_;
  size_t at_ = 0;
};

void decode_packed(Run& run, void* context) {
  const PackedFile& file = *static_cast<const PackedFile*>(context);
  seek_input(run, file.offset);
  PackedInput input(run, file.stored_size);
  OutputRing ring(run);
  uint64_t produced = 0;
  while (true) {
    uint8_t control = input.need();
    if (control == kEndOfData) break;
    size_t count = control & 63;
    switch (control >> 6) {
      case 0:  // literal bytes
        count += 1;
        for (size_t i = 0; i < count; ++i) ring.put(input.need());
        break;
      case 1:  // zero bytes
        count += 2;
        for (size_t i = 0; i < count; ++i) ring.put(0);
        break;
      case 2: {  // one byte repeated
        count += 2;
        uint8_t byte = input.need();
        for (size_t i = 0; i < count; ++i) ring.put(byte);
        break;
      }
      default:  // bytes from shortly behind
        count += 2;
        ring.copy_back(size_t{input.need()} + 2, count);
        break;
    }
    produced += count;
  }
  // The file keeps what was decoded, even when it is not the size the entry promised.
  ring.flush();
  close_output(run);
  if (produced != file.decoded_size) decompression_error();
}

// Compressed entries are decoded here; stored ones go on to the walker's create and copy.
FilterAnswer packed_entry(Run& run, void*, uint8_t* entry, size_t, size_t) {
  if (le32(entry + kMethodAt) == 0) {
    select_stored(run);
    return FilterAnswer::keep;
  }
  PackedFile file{le32(entry + kOffsetAt), le32(entry + kDecodedSizeAt),
                  le32(entry + kStoredSizeAt)};
  // The mark a listing shows for a file that is decoded on its way out.
  select_decompress(run);
  if (create_output(run, entry, kNameWidth)) {
    copy_by_reader(run, file.stored_size, file.offset, {decode_packed, &file});
  }
  return FilterAnswer::skip;
}

// Other formats begin with the same "PACK": during detection a container is taken only when
// its directory is whole entries, each entry's stored data lies inside it, and its first name
// is not empty.
bool directory_fits(Run& run, uint32_t directory, uint32_t directory_size) {
  if (directory_size < kEntrySize || directory_size % kEntrySize != 0) return false;
  int64_t end = seek_input_end(run);
  if (end < 0) return false;
  const uint64_t size = static_cast<uint64_t>(end);
  if (uint64_t{directory} + directory_size > size) return false;
  for (uint32_t i = 0; i < directory_size / kEntrySize; ++i) {
    const uint8_t* entry = read_strict_at(run, uint64_t{directory} + kEntrySize * i, kEntrySize);
    if (uint64_t{le32(entry + kOffsetAt)} + le32(entry + kStoredSizeAt) > size) return false;
    // Zero bytes read as entries fit anywhere; a real container's first name is never empty.
    if (i == 0 && entry[0] == 0) return false;
  }
  return true;
}

}  // namespace

void DAIK(Run& run) {
  const uint8_t* h = probe_header(run, 12);
  compare_signature(run, "PACK");
  uint32_t directory = le32(h + 4);
  uint32_t directory_size = le32(h + 8);
  if (run.detecting && !directory_fits(run, directory, directory_size)) format_mismatch();
  format_recognised(run);
  walk_fixed_entries(run, {.start = directory,
                           .count = directory_size / kEntrySize,
                           .entry_size = kEntrySize,
                           .name_width = kNameWidth,
                           .offset_at = kOffsetAt,
                           .size_at = kStoredSizeAt,
                           .filter = {packed_entry, nullptr}});
}

}  // namespace kestrax
