// Data files of Warcraft II. Layout:
//   0    the value 25 (32 bits), the entry count and the type number (16 bits each)
//   8    one 32-bit offset per entry; 0xFFFFFFFF is an entry the container lacks
//   then the entries, each up to the next one present (the last: to the container's end):
//        a 4-byte head and the file. The game's head is the file's length (low 24 bits)
//        and a flag byte (0x20: the file is the game's own LZSS); this program's writer
//        puts the entry's stored size there.
// Nothing names the files: they are numbered, with an extension that the type gives.
// Reader and writer.
#include <array>
#include <vector>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kSignature = 25;
constexpr uint16_t kWrittenType = 6000;
// Three letters per type number 1000, 2000, ... 6000.
constexpr char kExtensions[] = "DATWAVRESSTRWAVSMK";
// The demo versions leave out entries; their offset is this.
constexpr uint32_t kAbsent = 0xFFFFFFFF;
constexpr uint8_t kStoredFlags = 0x00;
constexpr uint8_t kCompressedFlags = 0x20;

// The game's own LZSS: a window of 4096 zero bytes written from 0 on, flag bits from bit 0
// up (1 = literal), references of a little-endian word holding an absolute window
// position (low 12 bits) and the length - 3 (high 4 bits). The stream has no end of its
// own: it ends when the file's length is decoded, inside a reference if need be.
class WarcraftLzss final : public OwnMethod {
 public:
  explicit WarcraftLzss(uint32_t length) : length_(length) {}
  const char* name() const override { return "warcraft-lzss"; }
  const char* listed_method() const override { return "lzss"; }
  char mark() const override { return 'L'; }

  void decode(Run& run, const Piece& piece) const override {
    constexpr size_t kWindow = 4096;
    // Decoded bytes wait here to be written in large pieces.
    constexpr size_t kPendingRoom = 11904;
    std::array<uint8_t, kWindow> window{};
    std::array<uint8_t, kPendingRoom> out;
    size_t pending = 0;
    uint32_t produced = 0;
    unsigned write = 0;

    uint64_t position = piece.offset;
    const uint8_t* in = nullptr;
    const uint8_t* in_end = nullptr;
    auto fetch = [&]() -> uint8_t {
      if (in == in_end) {
        ReadResult read = read_lenient_at(run, position, kIoBufferSize);
        if (read.count == 0) {
          // The container ends inside the stream: what is decoded is kept.
          write_output(run, out.data(), pending);
          premature_end();
        }
        position += read.count;
        in = run.io_buffer.data();
        in_end = in + read.count;
      }
      return *in++;
    };
    auto put = [&](uint8_t byte) {
      out[pending++] = byte;
      window[write] = byte;
      write = (write + 1) & 0xFFF;
      ++produced;
      if (pending == out.size()) {
        write_output(run, out.data(), pending);
        pending = 0;
      }
    };

    unsigned flags = 0;
    while (produced < length_) {
      flags >>= 1;
      if ((flags & 0x100) == 0) flags = 0xFF00u | fetch();
      if (flags & 1) {
        put(fetch());
        continue;
      }
      unsigned word = fetch();
      word |= unsigned{fetch()} << 8;
      unsigned source = word & 0xFFF;
      for (unsigned n = (word >> 12) + 3; n > 0 && produced < length_; --n) {
        put(window[source]);
        source = (source + 1) & 0xFFF;
      }
    }
    write_output(run, out.data(), pending);
  }

 private:
  uint32_t length_;  // decoded
};

}  // namespace

void WARCR2(Run& run) {
  const uint8_t* header = probe_header(run, 8);
  uint16_t type = le16(header + 6);
  if (le32(header) != kSignature || type % 1000 != 0 || type < 1000 || type > 6000) {
    format_mismatch();
  }
  format_recognised(run);
  uint16_t count = le16(header + 4);
  set_numbered_extension(run, kExtensions + 3 * (type / 1000 - 1));
  const uint32_t end_of_container = container_end(run);
  for (uint32_t k = 0; k < count; ++k) {
    // Two dwords every time: for the last entry the second is simply not used.
    const uint8_t* offsets = read_strict_at(run, 8 + 4 * k, 8);
    uint32_t offset = le32(offsets);
    uint32_t end = k + 1 == count ? end_of_container : le32(offsets + 4);
    if (offset == kAbsent) {
      // The files keep the numbers of their entries, which is how the game knows them.
      ++run.output.numbered_counter;
      continue;
    }
    // An absent entry that follows gives no end: the next one present does.
    for (uint32_t next = k + 1; end == kAbsent; ++next) {
      end = next + 1 >= count ? end_of_container : le32(read_strict_at(run, 8 + 4 * (next + 1), 4));
    }
    create_numbered_output(run);
    // The first 4 bytes of an entry are not part of the file. A broken directory gives a
    // size that wraps; the copy then ends at the end of the container.
    const uint64_t file_offset = uint64_t{offset} + 4;
    uint32_t stored = end - offset - 4;
    bool spanned = file_offset <= end;
    ReadResult head_read = read_lenient_at(run, offset, 4);
    uint32_t head = le32(run.io_buffer.data());
    // The game's head gives the length and whether the file is compressed; a head that is
    // the entry's stored size (as this program's writer makes it) says nothing more.
    if (head_read.count == 4 && !(spanned && head == stored)) {
      uint8_t flags = static_cast<uint8_t>(head >> 24);
      uint32_t length = head & 0xFFFFFF;
      if (flags == kCompressedFlags) {
        uint64_t listed = stored;
        if (!spanned) listed = file_offset < end_of_container ? end_of_container - file_offset : 0;
        copy_to_output(
            run, method_piece(file_offset, listed, Method::make<WarcraftLzss>(length), length));
        continue;
      }
      // Padding after a stored file is not part of it.
      if (flags == kStoredFlags && spanned && length <= stored) stored = length;
    }
    copy_to_output(run, stored_piece(file_offset, stored));
  }
}

namespace writer {

// Every entry is the file's size as a dword followed by its bytes; the entries lie back to
// back after the offset table, so each one ends where the next begins.
void WARCR2(Run& run) {
  uint32_t count = collect_short_names(run);
  uint32_t table_end = 8 + 4 * count;
  check_container_size(table_end + 4ull * count + listed_bytes(run, count));
  std::vector<uint8_t> bytes(table_end + 4);
  uint8_t* header = bytes.data();
  put_le32(header, kSignature);
  put_le16(header + 4, count);
  put_le16(header + 6, kWrittenType);
  uint32_t offset = table_end;
  for (uint32_t k = 0; k < count; ++k) {
    put_le32(header + 8 + 4 * k, offset);
    offset += 4 + le32(run.creation.list.data() + k * kShortEntrySize + kShortNameWidth);
  }
  // The value that begins the first entry closes the header.
  put_le32(header + table_end, le32(run.creation.list.data() + kShortNameWidth));
  create_container(run);
  write_output(run, header, table_end + 4);
  add_listed_files(run, count, [](Run& r, uint32_t index, uint32_t size) {
    if (index == 0) return;
    uint8_t value[4];
    put_le32(value, size);
    write_output(r, value, sizeof value);
  });
}

}  // namespace writer

}  // namespace kestrax
