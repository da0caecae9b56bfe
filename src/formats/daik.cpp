// Daikatana packfiles: "PACK", the directory offset and its size; the directory is 72-byte
// entries of a 56-byte name, offset, decoded size, stored size and method. Each file is
// stored as it is (method 0), or compressed with runs and short back-references of this
// format's own.
#include <algorithm>
#include <array>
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

// The stored bytes of one file, read in pieces of the IoBuffer's size.
class PackedInput {
 public:
  PackedInput(Run& run, uint64_t size) : run_(run), remaining_(size) {}

  // False when the stored bytes are used up.
  bool take(uint8_t& byte) {
    if (at_ == length_) {
      if (remaining_ == 0) return false;
      length_ = static_cast<uint32_t>(std::min<uint64_t>(remaining_, kIoBufferSize));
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
  uint64_t remaining_;
  uint32_t at_ = 0;
  uint32_t length_ = 0;
};

// The decoded bytes, written to the output whenever the ring is full and once at the end.
class OutputRing {
 public:
  explicit OutputRing(Run& run) : run_(run) {}

  void put(uint8_t byte) {
    if (at_ == kRingSize) {
      write_output(run_, ring_.data(), kRingSize);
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

  void flush() { write_output(run_, ring_.data(), at_); }

 private:
  Run& run_;
  // Damaged data may reach back before the file's first byte; it finds zeros there.
  std::array<uint8_t, kRingSize> ring_{};
  size_t at_ = 0;
};

// The format's runs and back-references; the entry tells what they decode to.
class DaikRuns final : public OwnMethod {
 public:
  explicit DaikRuns(uint32_t decoded_size) : decoded_size_(decoded_size) {}
  const char* name() const override { return "daik-runs"; }
  char mark() const override { return 'Z'; }

  void decode(Run& run, const Piece& piece) const override {
    run.input.current->seek(piece.offset);
    PackedInput input(run, piece.size);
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
    ring.flush();
    if (produced != decoded_size_) {
      // The file keeps what was decoded, even when it is not the size the entry promised.
      close_output(run);
      decompression_error();
    }
  }

 private:
  uint32_t decoded_size_;
};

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
  const uint8_t* header = probe_header(run, 12);
  compare_signature(run, "PACK");
  uint32_t directory = le32(header + 4);
  uint32_t directory_size = le32(header + 8);
  if (run.detecting && !directory_fits(run, directory, directory_size)) format_mismatch();
  format_recognised(run);
  walk_items(run, directory_size / kEntrySize, [&](uint32_t i, Item& item) {
    // Every copy overwrites the IoBuffer, so each entry is read afresh.
    uint8_t* entry =
        read_strict_at(run, uint64_t{directory} + uint64_t{kEntrySize} * i, kEntrySize);
    bool stored = le32(entry + kMethodAt) == 0;
    item = {
        .name = entry,
        .name_width = kNameWidth,
        .offset = le32(entry + kOffsetAt),
        .size = le32(entry + kStoredSizeAt),
        .method = stored ? Method::stored() : Method::make<DaikRuns>(le32(entry + kDecodedSizeAt))};
    return true;
  });
}

}  // namespace kestrax
