// Directories that give only one of a file's two numbers. OUTWARS, STHE, SC2K and POSTAL
// store positions, and a file ends where the next one begins; OFP, VBF and STOLBCB store
// sizes, and the files lie back to back in directory order. Everything is stored but the
// compressed files of PBOs, which hold LZSS of their own.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "decompress/pbo_lzss.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// ---- OUTWARS and STHE: entries of an offset and a name field, a last entry that only
// marks the end of the data ----

struct OffsetEntries {
  uint16_t entry_size;
  // Each file's read takes its entry and at least the next entry's offset.
  uint16_t read_size;
  bool count_16_bit;
};
constexpr OffsetEntries kOutwars = {.entry_size = 44, .read_size = 88, .count_16_bit = true};
constexpr OffsetEntries kSthe = {.entry_size = 68, .read_size = 72, .count_16_bit = false};

void read_offset_entries(Run& run, const OffsetEntries& format) {
  format_recognised(run);
  uint32_t entries = le32(read_strict(run, 4));
  if (format.count_16_bit) entries &= 0xFFFF;
  uint32_t files = entries == 0 ? 0 : entries - 1;
  walk_items(run, files, [&](uint32_t k, Item& item) {
    uint8_t* entry = read_strict_at(run, 4 + uint64_t{format.entry_size} * k, format.read_size);
    uint32_t offset = le32(entry);
    // A next offset below this one makes the size wrap as stored; the copy then runs to
    // the end of the container.
    item = {.name = entry + 4,
            .name_width = format.entry_size - 4u,
            .offset = offset,
            .size = le32(entry + format.entry_size) - offset};
    return true;
  });
}

// ---- POSTAL, OFP, VBF: entries of a zero-terminated name and a number ----

constexpr std::string_view kPostalSignature{"SAK \x01\0\0\0", 8};
constexpr uint32_t kPostalWindow = 528;
constexpr uint32_t kOfpWindow = 281;
constexpr uint32_t kOfpFields = 20;
constexpr uint32_t kOfpSizeAt = 16;
constexpr uint32_t kVbfWindow = 264;
constexpr uint32_t kNumber = 4;

// ---- OFP: PBO files of Operation Flashpoint and its successors ----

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

struct PboPacked {
  PboLzssDecoder* decoder;
  uint64_t offset;
  uint32_t stored;  // the stream and the checksum after it
  uint32_t size;
};

// A compressed file: the stream is decoded to its size, and the sum of the bytes it gave
// must be the checksum that follows it within the stored bytes. Everything decoded is
// written before a damaged stream ends the run.
void pbo_unpack(Run& run, void* context) {
  const PboPacked& file = *static_cast<const PboPacked*>(context);
  PboLzssDecoder& decoder = *file.decoder;
  decoder.start(file.size);
  uint8_t* out = run.list_memory.data();
  uint64_t stream = file.stored >= kPboChecksum ? file.stored - kPboChecksum : 0;
  uint64_t used = 0;
  while (!decoder.done() && used < stream) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(stream - used, kIoBufferSize));
    ReadResult read = read_lenient_at(run, file.offset + used, want);
    const uint8_t* in = run.io_buffer.data();
    size_t at = 0;
    while (at < read.count && !decoder.done()) {
      size_t produced = 0;
      at += decoder.step(in + at, read.count - at, out, kIoBufferSize, produced);
      write_output(run, out, produced);
    }
    used += at;
    if (!decoder.done() && read.count < want) {
      close_output(run);
      premature_end();
    }
  }
  ReadResult checksum = {0, false};
  if (decoder.done() && used + kPboChecksum <= file.stored) {
    checksum = read_lenient_at(run, file.offset + used, kPboChecksum);
    if (checksum.count < kPboChecksum) {
      close_output(run);
      premature_end();
    }
  }
  close_output(run);
  // Tools sum the bytes as unsigned, some as signed: either sum is the file's.
  uint32_t stored_sum = checksum.ok ? le32(run.io_buffer.data()) : 0;
  if (!checksum.ok || (stored_sum != decoder.sum() && stored_sum != decoder.signed_sum())) {
    decompression_error();
  }
}

// ---- STOLBCB ----

constexpr uint64_t kStolenAlignment = 2048;

}  // namespace

void OUTWARS(Run& run) {
  read_offset_entries(run, kOutwars);
}

void STHE(Run& run) {
  read_offset_entries(run, kSthe);
}

void SC2K(Run& run) {
  format_recognised(run);
  // Entries of 16 bytes until one that begins with 0xFF 0xFF; the first is always a file.
  uint64_t position = 0;
  bool last = false;
  while (!last) {
    uint8_t* entry = read_strict_at(run, position, 32);
    uint32_t offset = le32(entry + 12);
    entry[12] = 0;
    last = entry[16] == 0xFF && entry[17] == 0xFF;
    uint32_t end = last ? container_end(run) : le32(entry + 28);
    Item item = {.name = entry, .name_width = 32, .offset = offset, .size = end - offset};
    extract_item(run, item);
    position += 16;
  }
}

void POSTAL(Run& run) {
  const uint8_t* h = probe_header(run, 10);
  compare_signature(run, kPostalSignature);
  format_recognised(run);
  uint16_t count = le16(h + 8);
  uint8_t* name = run.list_memory.data();
  uint64_t position = 10;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    size_t length = read_terminated_entry(run, position, kPostalWindow, kNumber);
    const uint8_t* entry = run.io_buffer.data();
    uint32_t offset = le32(entry + length + 1);
    std::memcpy(name, entry, length + 1);
    position += length + 1 + kNumber;
    uint32_t end;
    if (i + 1 == count) {
      end = container_end(run);
    } else {
      size_t next = read_terminated_entry(run, position, kPostalWindow, kNumber);
      end = le32(run.io_buffer.data() + next + 1);
    }
    item = {.name = name, .name_width = length, .offset = offset, .size = end - offset};
    return true;
  });
}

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
  PboLzssDecoder decoder;
  bool lzss = false;
  for (uint32_t i = 0; i < files; ++i) {
    size_t length = read_terminated_entry(run, position, kOfpWindow, kOfpFields);
    position += length + 1 + kOfpFields;
    uint8_t* entry = run.io_buffer.data();
    const uint8_t* fields = entry + length + 1;
    uint32_t size = le32(fields + kOfpSizeAt);
    uint32_t decoded = le32(fields + 4);
    uint64_t at = data;
    // A file that is not created still takes its place in the data.
    data += size;
    // A compressed file that packing did not shrink is stored as it is.
    if (le32(fields) != kPboCompressed || decoded == size) {
      if (!create_output(run, entry, length)) continue;
      select_stored(run);
      copy_from_sum(run, size, at);
      continue;
    }
    if (!lzss) {
      init_lzss(run);
      lzss = true;
    }
    select_decompress(run);
    PboPacked packed = {.decoder = &decoder, .offset = at, .stored = size, .size = decoded};
    if (!create_output(run, entry, length)) continue;
    // Data past 4 GiB is past the end of the container.
    if (at > UINT32_MAX) premature_end();
    set_decoded_size(run, decoded);
    copy_by_reader(run, size, static_cast<uint32_t>(at), {pbo_unpack, &packed});
  }
}

void VBF(Run& run) {
  const uint8_t* h = probe_header(run, 8);
  compare_signature(run, "VXBG");
  format_recognised(run);
  uint64_t directory_end = 8 + uint64_t{le32(h + 4)};
  uint64_t data = directory_end;
  uint64_t position = 8;
  // The end is tested after each entry, so a directory of length 0 still has one.
  do {
    size_t length = read_terminated_entry(run, position, kVbfWindow, kNumber);
    position += length + 1 + kNumber;
    uint8_t* entry = run.io_buffer.data();
    uint32_t size = le32(entry + length + 1);
    uint64_t at = data;
    data += size;
    if (create_output(run, entry, length + 1)) copy_from_sum(run, size, at);
  } while (position < directory_end);
}

void STOLBCB(Run& run) {
  format_recognised(run);
  uint32_t count = le32(read_strict(run, 4));
  uint64_t names = 4 + 4 * uint64_t{count};
  // The data begins after the names, each a length byte and that many bytes.
  uint64_t position = names;
  for (uint32_t k = 0; k < count; ++k) position += 1u + read_strict_at(run, position, 1)[0];
  uint64_t data = position;
  position = names;
  uint8_t* name = run.list_memory.data();
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t length = read_strict_at(run, position, 1)[0];
    read_into(run, name, length, true);
    name[length] = 0;
    position += 1u + length;
    // A file that cannot be created ends the run there; the files before it are complete.
    if (!create_output(run, name, length)) premature_end();
    uint32_t size = le32(read_strict_at(run, 4 + 4 * uint64_t{k}, 4));
    data = (data + kStolenAlignment - 1) / kStolenAlignment * kStolenAlignment;
    copy_from_sum(run, size, data);
    data += size;
  }
}

}  // namespace kestrax
