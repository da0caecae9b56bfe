// PBO files of Operation Flashpoint and its successors:
//
//   [header entry: an empty name, method "sreV", 16 bytes; then strings, pairs of a key and
//    a value up to an empty key]   (optional, first only)
//   entries: zero-terminated name, method, original size, reserved, time, data size
//   an entry with an empty name, which ends the directory
//   the files' data back to back in entry order, then a trailer the reader does not need
//
// Files are stored, or compressed with LZSS of their own followed by a checksum.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/run.h"
#include "decompress/pbo_lzss.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kOfpWindow = 281;
constexpr uint32_t kOfpFields = 20;
constexpr uint32_t kOfpSizeAt = 16;

// The packing methods are four characters stored as a little-endian number.
constexpr uint32_t kPboHeaderEntry = 0x56657273;  // "sreV" in the file
constexpr uint32_t kPboCompressed = 0x43707273;   // "srpC" in the file
constexpr uint32_t kPboChecksum = 4;
constexpr uint32_t kPboStringWindow = 256;

// Skips a zero-terminated string of any length at position; returns the position after its
// zero byte, and whether the string was empty.
uint64_t skip_string(Run& run, uint64_t position, bool& empty) {
  empty = true;
  while (true) {
    ReadResult read = read_lenient_at(run, position, kPboStringWindow);
    const uint8_t* bytes = run.io_buffer.data();
    const void* zero = std::memchr(bytes, 0, read.count);
    if (zero) {
      size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes);
      empty = empty && length == 0;
      return position + length + 1;
    }
    if (read.count < kPboStringWindow) premature_end();
    empty = false;
    position += read.count;
  }
}

// The length of the name of the entry at position. The entry without a name ends the
// directory and none of its fields is used, so it needs no more than its zero byte; any
// other needs its fields behind the name.
size_t ofp_entry(Run& run, uint64_t position) {
  if (read_lenient_at(run, position, 1).count == 1 && run.io_buffer[0] == 0) return 0;
  return read_terminated_entry(run, position, kOfpWindow, kOfpFields);
}

// Where the file entries begin. A first entry without a name whose method is the header
// entry's does not end the directory: its strings follow, pairs of a key and a value up
// to an empty key, and the file entries after them.
uint64_t pbo_entries(Run& run) {
  ReadResult head = read_lenient_at(run, 0, 1 + 4);
  if (head.count < 1 + 4 || run.io_buffer[0] != 0 ||
      le32(run.io_buffer.data() + 1) != kPboHeaderEntry) {
    return 0;
  }
  uint64_t position = 1 + kOfpFields;
  while (true) {
    bool empty = false;
    position = skip_string(run, position, empty);
    if (empty) return position;
    position = skip_string(run, position, empty);  // the value
  }
}

// A compressed file: the stored bytes are the stream and the checksum after it. The stream
// is decoded to the original size, and the sum of the bytes it gave must be the checksum.
// Everything decoded is written, and the file completed, before a damaged stream ends the
// run.
class PboLzss final : public OwnMethod {
 public:
  explicit PboLzss(uint32_t original_size) : original_size_(original_size) {}
  const char* name() const override { return "pbo-lzss"; }
  const char* listed_method() const override { return "lzss"; }
  char mark() const override { return 'L'; }
  void decode(Run& run, const Piece& piece) const override;

 private:
  uint32_t original_size_;
};

void PboLzss::decode(Run& run, const Piece& piece) const {
  PboLzssDecoder decoder;
  decoder.start(original_size_);
  std::array<uint8_t, kIoBufferSize> out;
  uint64_t stream = piece.size >= kPboChecksum ? piece.size - kPboChecksum : 0;
  uint64_t used = 0;
  while (!decoder.done() && used < stream) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(stream - used, kIoBufferSize));
    ReadResult read = read_lenient_at(run, piece.offset + used, want);
    const uint8_t* in = run.io_buffer.data();
    size_t at = 0;
    while (at < read.count && !decoder.done()) {
      size_t produced = 0;
      at += decoder.step(in + at, read.count - at, out.data(), out.size(), produced);
      write_output(run, out.data(), produced);
    }
    used += at;
    if (!decoder.done() && read.count < want) {
      close_output(run);
      premature_end();
    }
  }
  ReadResult checksum = {0, false};
  if (decoder.done() && used + kPboChecksum <= piece.size) {
    checksum = read_lenient_at(run, piece.offset + used, kPboChecksum);
    if (checksum.count < kPboChecksum) {
      close_output(run);
      premature_end();
    }
  }
  // Tools sum the bytes as unsigned, some as signed: either sum is the file's.
  uint32_t stored_sum = checksum.ok ? le32(run.io_buffer.data()) : 0;
  if (!checksum.ok || (stored_sum != decoder.sum() && stored_sum != decoder.signed_sum())) {
    close_output(run);
    decompression_error();
  }
}

}  // namespace

void OFP(Run& run) {
  format_recognised(run);
  const uint64_t first = pbo_entries(run);
  // The directory ends with an entry whose name is empty; the data follows it.
  uint64_t position = first;
  uint32_t files = 0;
  while (true) {
    size_t length = ofp_entry(run, position);
    position += length + 1 + kOfpFields;
    if (length == 0) break;
    ++files;
  }
  uint64_t data = position;
  position = first;
  walk_items(run, files, [&](uint32_t, Item& item) {
    size_t length = read_terminated_entry(run, position, kOfpWindow, kOfpFields);
    position += length + 1 + kOfpFields;
    uint8_t* entry = run.io_buffer.data();
    const uint8_t* fields = entry + length + 1;
    uint32_t size = le32(fields + kOfpSizeAt);
    uint32_t original = le32(fields + 4);
    item = {.name = entry, .name_width = length, .offset = data, .size = size};
    // A file that is not created still takes its place in the data.
    data += size;
    // A compressed file that packing did not shrink is stored as it is.
    if (le32(fields) != kPboCompressed || original == size) {
      item.method = Method::stored();
    } else {
      item.method = Method::make<PboLzss>(original);
      item.decoded_size = original;
    }
    return true;
  });
}

}  // namespace kestrax
