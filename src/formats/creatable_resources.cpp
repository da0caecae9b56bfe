// Resource files of Armored Fist 2 and Comanche 3 (names scrambled with a fixed mask) and
// ATD files of Die By The Sword: readers and writers.
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"
#include "io/console.h"

namespace kestrax {

namespace {

constexpr uint32_t kNameMask = 0x5B71C93E;
constexpr char kResource1[] = "RESOURCE1\r\n\x1A";
constexpr uint32_t kAtdEntry = 88;
constexpr uint32_t kAtdNameWidth = 80;

// The same XOR scrambles and unscrambles: three little-endian dwords of the name field.
void toggle_name_mask(uint8_t* name) {
  for (int i = 0; i < 12; ++i) name[i] ^= static_cast<uint8_t>(kNameMask >> (8 * (i % 4)));
}

// The data of a C3 resource follows a record head of its own.
constexpr uint32_t kC3RecordHead = 20;

FilterAnswer unmask_name(Run&, void*, uint8_t* entry, size_t, size_t) {
  toggle_name_mask(entry);
  return FilterAnswer::keep;
}

// Both formats: a 12-byte signature, the count at 12, entries from 16 with a masked 12-byte
// name and a data offset at 12. AFIST2 entries end where the next begins (a closing entry
// ends the last); C3 entries give their size.
struct ResourceFormat {
  std::string_view signature;
  uint32_t header;
  uint16_t entry_size;
  bool sized;
};
constexpr ResourceFormat kAfist2 = {{kResource1, 12}, 16, 16, false};
constexpr ResourceFormat kC3 = {"RESOURCE2xxx", 36, 20, true};

void read_resources(Run& run, const ResourceFormat& format) {
  const uint8_t* h = probe_header(run, format.header);
  compare_signature(run, format.signature);
  format_recognised(run);
  uint32_t count = le32(h + 12);
  if (format.sized) {
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* entry = read_strict_at(run, 16 + uint64_t{format.entry_size} * i, format.entry_size);
      toggle_name_mask(entry);
      uint32_t record = le32(entry + 12);
      uint32_t size = le32(entry + 16);
      // The data of a record just below 4 GiB lies past the end of the container.
      if (create_output(run, entry, 12)) copy_from_sum(run, size, uint64_t{record} + kC3RecordHead);
    }
  } else {
    walk_implied_sizes(run, {.start = 16,
                             .count = count,
                             .entry_size = format.entry_size,
                             .name_width = 12,
                             .offset_at = 12,
                             .closing_entry = true,
                             .filter = {unmask_name, nullptr}});
  }
}

}  // namespace

void AFIST2(Run& run) {
  read_resources(run, kAfist2);
}

void C3(Run& run) {
  read_resources(run, kC3);
}

void DBTS(Run& run) {
  // Every stored file is followed by CR LF, so the container ends with them.
  if (seek_input_from_end(run, -2) < 0 || read_lenient(run, 2).count != 2) format_mismatch();
  compare_signature(run, "\r\n");
  format_recognised(run);
  uint32_t count = le32(read_strict_at(run, 0, 4));
  walk_fixed_entries(run, {.start = 4,
                           .count = count,
                           .entry_size = kAtdEntry,
                           .name_at = 8,
                           .name_width = kAtdNameWidth,
                           .offset_at = 0,
                           .size_at = 4});
}

namespace writer {

void AFIST2(Run& run) {
  uint32_t count = collect_short_names(run);
  uint32_t data_start = 16 * (count + 2);
  check_container_size(data_start + listed_bytes(run, count));
  create_container(run);
  // The data goes first; the directory needs its offsets.
  seek_output(run, data_start);
  add_listed_files(run, count);
  uint32_t offset = data_start;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = run.list_memory.data() + i * kShortEntrySize;
    uint32_t size = le32(entry + kShortNameWidth);
    toggle_name_mask(entry);
    put_le32(entry + kShortNameWidth, offset);
    offset += size;
  }
  seek_output(run, 0);
  uint8_t header[16];
  std::memcpy(header, kResource1, 12);
  put_le32(header + 12, count);
  write_output(run, header, sizeof header);
  write_list_memory(run, count * kShortEntrySize);
  // The closing entry only supplies the end of the last file.
  uint8_t closing[16];
  std::memcpy(closing, "DRUXDRUXDRUX", 12);
  put_le32(closing + 12, offset);
  write_output(run, closing, sizeof closing);
}

void DBTS(Run& run) {
  uint32_t count = collect_long_names(run);
  if (count == 0) no_files_found();
  // A name longer than its field would come back under another name; such a container is
  // not made at all.
  const uint8_t* list = run.list_memory.data();
  uint64_t end = 4 + uint64_t{kAtdEntry} * count;
  for (uint32_t i = 0, at = 0; i < count; ++i) {
    size_t length = std::strlen(reinterpret_cast<const char*>(list + at));
    if (length > kAtdNameWidth) cannot_create();
    end += le32(list + at + length + 1) + 2;
    at += static_cast<uint32_t>(length) + 5;
  }
  check_container_size(end);
  create_container(run);
  uint8_t header[4];
  put_le32(header, count);
  write_output(run, header, sizeof header);
  console_newline(run);
  uint32_t data = 4 + kAtdEntry * count;
  std::string& echo = run.scratch_line;
  for (uint32_t i = 0, at = 0; i < count; ++i) {
    std::string_view name(reinterpret_cast<const char*>(list + at));
    uint32_t size = le32(list + at + name.size() + 1);
    at += static_cast<uint32_t>(name.size()) + 5;
    uint8_t entry[kAtdEntry] = {};
    put_le32(entry, data);
    put_le32(entry + 4, size);
    std::memcpy(entry + 8, name.data(), name.size());
    echo.assign(name);
    echo += ' ';
    console_name(run, echo);
    seek_output(run, 4 + kAtdEntry * i);
    write_output(run, entry, sizeof entry);
    File source = open_listed_file(run, name);
    seek_output(run, data);
    copy_from_file(run, source, size);
    write_output(run, "\r\n", 2);
    data += size + 2;
  }
}

}  // namespace writer

}  // namespace kestrax
