// Directories that give only one of a file's two numbers. OUTWARS, STHE, SC2K and POSTAL
// store positions, and a file ends where the next one begins; OFP, VBF and STOLBCB store
// sizes, and the files lie back to back in directory order. Everything is stored.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// The container's size, where the last file runs to its end; offsets are 32-bit.
uint32_t container_end(Run& run) {
  int64_t size = seek_input_end(run);
  if (size < 0) read_error();
  return static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
}

// Data that would lie past 4 GiB is past the end of any container of these formats.
uint32_t data_offset(uint64_t position) {
  if (position > UINT32_MAX) premature_end();
  return static_cast<uint32_t>(position);
}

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
  // The directory ends with an entry whose name is empty; the data follows it.
  uint64_t position = 0;
  uint32_t files = 0;
  while (true) {
    size_t length = read_terminated_entry(run, position, kOfpWindow, kOfpFields);
    position += length + 1 + kOfpFields;
    if (length == 0) break;
    ++files;
  }
  uint64_t data = position;
  position = 0;
  walk_items(run, files, [&](uint32_t, Item& item) {
    size_t length = read_terminated_entry(run, position, kOfpWindow, kOfpFields);
    position += length + 1 + kOfpFields;
    uint8_t* entry = run.io_buffer.data();
    uint32_t size = le32(entry + length + 1 + kOfpSizeAt);
    // A file that is not created still takes its place in the data.
    item = {.name = entry, .name_width = length, .offset = data_offset(data), .size = size};
    data += size;
    return true;
  });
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
    Item item = {
        .name = entry, .name_width = length + 1, .offset = data_offset(data), .size = size};
    data += size;
    extract_item(run, item);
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
    copy_to_output(run, size, data_offset(data));
    data += size;
  }
}

}  // namespace kestrax
