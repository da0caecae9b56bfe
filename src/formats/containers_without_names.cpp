// Containers that store numbered resources without names: System Shock RES files and
// Warcraft II data files (reader and writer). Output names are made up from numbers.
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
  for (uint32_t k = 0; k < count; ++k) {
    // Two dwords every time: for the last entry the second is simply not used.
    const uint8_t* offsets = read_strict_at(run, 8 + 4 * k, 8);
    uint32_t offset = le32(offsets);
    uint32_t end = k + 1 == count ? static_cast<uint32_t>(seek_input_end(run)) : le32(offsets + 4);
    create_numbered_output(run);
    // The first 4 bytes of an entry are not part of the file. A broken directory gives a
    // size that wraps; the copy then ends at the end of the container.
    copy_to_output(run, end - offset - 4, offset + 4);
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
