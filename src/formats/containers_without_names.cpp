// Containers that store numbered resources without names: System Shock RES files and
// Warcraft II data files (reader and writer). Output names are made up from numbers.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/run.h"
#include "formats/readers.h"
#include "io/console.h"

namespace kestrax {

namespace {

constexpr uint32_t kWarcraftSignature = 25;
constexpr uint16_t kWarcraftWrittenType = 6000;
// Three letters per type number 1000, 2000, ... 6000.
constexpr char kWarcraftExtensions[] = "DATWAVRESSTRWAVSMK";
// The demo versions leave out entries; their offset is this.
constexpr uint32_t kWarcraftAbsent = 0xFFFFFFFF;
// The game's entries begin with their file's length (low 24 bits) and a flag byte.
constexpr uint8_t kWarcraftStored = 0x00;
constexpr uint8_t kWarcraftCompressed = 0x20;

// The game's own LZSS: a window of 4096 zero bytes written from 0 on, flag bits from bit 0
// up (1 = literal), references of a little-endian word holding an absolute window
// position (low 12 bits) and the length - 3 (high 4 bits). The stream has no end of its
// own: it ends when the file's length is decoded, inside a reference if need be.
struct WarcraftFile {
  uint64_t offset;  // of the compressed bytes
  uint32_t length;  // decoded
};

void warcraft_decode(Run& run, void* context) {
  const WarcraftFile& file = *static_cast<const WarcraftFile*>(context);
  // The window and the decoded bytes that wait to be written share the list memory.
  uint8_t* window = run.list_memory.data();
  uint8_t* out = window + 4096;
  constexpr size_t kOut = kListMemorySize - 4096;
  std::memset(window, 0, 4096);
  size_t pending = 0;
  uint32_t produced = 0;
  unsigned write = 0;

  uint64_t position = file.offset;
  const uint8_t* in = nullptr;
  const uint8_t* in_end = nullptr;
  auto fetch = [&]() -> uint8_t {
    if (in == in_end) {
      ReadResult r = read_lenient_at(run, position, kIoBufferSize);
      if (r.count == 0) {
        // The container ends inside the stream: what is decoded is kept.
        write_output(run, out, pending);
        premature_end();
      }
      position += r.count;
      in = run.io_buffer.data();
      in_end = in + r.count;
    }
    return *in++;
  };
  auto put = [&](uint8_t b) {
    out[pending++] = b;
    window[write] = b;
    write = (write + 1) & 0xFFF;
    ++produced;
    if (pending == kOut) {
      write_output(run, out, pending);
      pending = 0;
    }
  };

  unsigned flags = 0;
  while (produced < file.length) {
    flags >>= 1;
    if ((flags & 0x100) == 0) flags = 0xFF00u | fetch();
    if (flags & 1) {
      put(fetch());
      continue;
    }
    unsigned word = fetch();
    word |= unsigned{fetch()} << 8;
    unsigned source = word & 0xFFF;
    for (unsigned n = (word >> 12) + 3; n > 0 && produced < file.length; --n) {
      put(window[source]);
      source = (source + 1) & 0xFFF;
    }
  }
  write_output(run, out, pending);
}

}  // namespace

void SYSSHOCK(Run& run) {
  const uint8_t* h = probe_header(run, 128);
  compare_signature(run, "LG Res File v2\r\n");
  format_recognised(run);
  uint32_t directory = le32(h + 124);
  const uint8_t* head = read_strict_at(run, directory, 6);
  uint16_t count = le16(head);
  uint32_t data = le32(head + 2);
  std::string& name = run.scratch_line;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    const uint8_t* entry = read_strict_at(run, uint64_t{directory} + 6 + 10 * i, 10);
    uint32_t size = entry[6] | entry[7] << 8 | static_cast<uint32_t>(entry[8]) << 16;
    name.assign("D000");
    append_hex16(name, le16(entry));
    name += ".DAT";
    item = {.name = reinterpret_cast<uint8_t*>(name.data()),
            .name_width = name.size(),
            .offset = data,
            .size = size};
    // Each resource starts on a multiple of 4.
    data = (data + size + 3) & ~3u;
    return true;
  });
}

void WARCR2(Run& run) {
  const uint8_t* h = probe_header(run, 8);
  uint16_t type = le16(h + 6);
  if (le32(h) != kWarcraftSignature || type % 1000 != 0 || type < 1000 || type > 6000) {
    format_mismatch();
  }
  format_recognised(run);
  uint16_t count = le16(h + 4);
  set_numbered_extension(run, kWarcraftExtensions + 3 * (type / 1000 - 1));
  int64_t container_size = seek_input_end(run);
  if (container_size < 0) read_error();
  const uint32_t container_end =
      static_cast<uint32_t>(std::min<int64_t>(container_size, UINT32_MAX));
  bool decoder_ready = false;
  for (uint32_t k = 0; k < count; ++k) {
    // Two dwords every time: for the last entry the second is simply not used.
    const uint8_t* offsets = read_strict_at(run, 8 + 4 * k, 8);
    uint32_t offset = le32(offsets);
    uint32_t end = k + 1 == count ? container_end : le32(offsets + 4);
    if (offset == kWarcraftAbsent) {
      // The files keep the numbers of their entries, which is how the game knows them.
      ++run.output.numbered_counter;
      continue;
    }
    // An absent entry that follows gives no end: the next one present does.
    for (uint32_t next = k + 1; end == kWarcraftAbsent; ++next) {
      end = next + 1 >= count ? container_end : le32(read_strict_at(run, 8 + 4 * (next + 1), 4));
    }
    create_numbered_output(run);
    // The first 4 bytes of an entry are not part of the file. A broken directory gives a
    // size that wraps; the copy then ends at the end of the container.
    uint32_t stored = end - offset - 4;
    bool spanned = uint64_t{offset} + 4 <= end;
    ReadResult head_read = read_lenient_at(run, offset, 4);
    uint32_t head = le32(run.io_buffer.data());
    // The game's head gives the length and whether the file is compressed; a head that is
    // the entry's stored size (as this program's writer makes it) says nothing more.
    if (head_read.count == 4 && !(spanned && head == stored)) {
      uint8_t flags = static_cast<uint8_t>(head >> 24);
      uint32_t length = head & 0xFFFFFF;
      if (flags == kWarcraftCompressed) {
        if (!decoder_ready) {
          // For the listings' method mark; the decoding is this reader's own.
          init_lzss(run);
          decoder_ready = true;
        }
        select_decompress(run);
        set_decoded_size(run, length);
        WarcraftFile file{uint64_t{offset} + 4, length};
        uint32_t listed = stored;
        if (!spanned) listed = file.offset < container_end ? container_end - file.offset : 0;
        copy_by_reader(run, listed, offset + 4, {warcraft_decode, &file});
        continue;
      }
      // Padding after a stored file is not part of it.
      if (flags == kWarcraftStored && spanned && length <= stored) stored = length;
    }
    select_stored(run);
    copy_to_output(run, stored, offset + 4);
  }
}

namespace writer {

// Every entry is the file's size as a dword followed by its bytes; the entries lie back to
// back after the offset table, so each one ends where the next begins.
void WARCR2(Run& run) {
  uint32_t count = collect_short_names(run);
  uint32_t table_end = 8 + 4 * count;
  check_container_size(table_end + 4ull * count + listed_bytes(run, count));
  uint8_t* header = run.io_buffer.data();
  put_le32(header, kWarcraftSignature);
  put_le16(header + 4, count);
  put_le16(header + 6, kWarcraftWrittenType);
  uint32_t offset = table_end;
  for (uint32_t k = 0; k < count; ++k) {
    put_le32(header + 8 + 4 * k, offset);
    offset += 4 + le32(run.list_memory.data() + k * kShortEntrySize + kShortNameWidth);
  }
  // The value that begins the first entry closes the header.
  put_le32(header + table_end, le32(run.list_memory.data() + kShortNameWidth));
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
