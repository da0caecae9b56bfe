// Resource files of Armored Fist 2 and Comanche 3 (names scrambled with a fixed mask) and
// ATD files of Die By The Sword: readers and writers.
#include <cstring>

#include "driver/run.h"
#include "formats/readers.h"
#include "io/console.h"
#include "io/copy.h"
#include "io/create.h"
#include "io/input.h"
#include "io/output.h"
#include "io/walkers.h"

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

}  // namespace

void AFIST2(Run& run) {
  const uint8_t* h = probe_header(run, 16);
  compare_signature(run, std::string_view(kResource1, 12));
  format_recognised(run);
  uint32_t count = le32(h + 12);
  for (uint32_t i = 0; i < count; ++i) {
    seek_input(run, 16 + 16 * i);
    // This entry and the next, whose offset ends this file's data.
    uint8_t* entry = const_cast<uint8_t*>(read_strict(run, 32));
    uint32_t offset = le32(entry + 12);
    uint32_t end = le32(entry + 28);
    toggle_name_mask(entry);
    if (create_output(run, entry, 12))
      copy_to_output(run, end - offset, offset);  // 32-bit, as stored
  }
}

void C3(Run& run) {
  const uint8_t* h = probe_header(run, 36);
  compare_signature(run, "RESOURCE2xxx");
  format_recognised(run);
  uint32_t count = le32(h + 12);
  for (uint32_t i = 0; i < count; ++i) {
    seek_input(run, 16 + 20 * i);
    uint8_t* entry = const_cast<uint8_t*>(read_strict(run, 20));
    uint32_t record = le32(entry + 12);
    uint32_t size = le32(entry + 16);
    toggle_name_mask(entry);
    // The data follows a 20-byte record head.
    if (create_output(run, entry, 12)) copy_to_output(run, size, record + 20);
  }
}

void DBTS(Run& run) {
  // Every stored file is followed by CR LF, so the container ends with them.
  if (seek_input_from_end(run, -2) < 0 || read_lenient(run, 2).count != 2) format_mismatch();
  compare_signature(run, "\r\n");
  format_recognised(run);
  seek_input(run, 0);
  uint32_t count = le32(read_strict(run, 4));
  walk_fixed_entries(run, {4, count, kAtdEntry, 8, kAtdNameWidth, 0, 4});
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
  if (count == 0) fatal_exit("No files found ", 3);
  // A name longer than its field would come back under another name; such a container is
  // not made at all.
  const uint8_t* list = run.list_memory.data();
  uint64_t end = 4 + uint64_t{kAtdEntry} * count;
  for (uint32_t i = 0, at = 0; i < count; ++i) {
    size_t length = std::strlen(reinterpret_cast<const char*>(list + at));
    if (length > kAtdNameWidth) fatal_exit(" **ERROR** Can't create file ", 4);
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
    run.console(echo);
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
