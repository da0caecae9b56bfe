/*
 * Assembles a whole container in memory from a format name and a list of files. File contents are
 * joined in list order, and each_entry walks the same list to give the directory matching offsets.
 * The start offset passed to it must equal the bytes written before the data, so a change to a
 * header changes that number too.
 */
#include "support/plain_containers.h"

#include <stdexcept>

namespace kestrax::test {

namespace {

std::string data_of(const std::vector<StoredFile>& files) {
  std::string all;
  for (const StoredFile& f : files) all += f.data;
  return all;
}

// Entries of (name, offset, size) with a data area starting at data_start.
template <typename Entry>
void each_entry(const std::vector<StoredFile>& files, uint32_t data_start, Entry entry) {
  // Offsets count from the start of the container. An empty file gets the same offset as the file
  // after it.
  uint32_t offset = data_start;
  for (const StoredFile& f : files) {
    entry(f, offset, static_cast<uint32_t>(f.data.size()));
    offset += static_cast<uint32_t>(f.data.size());
  }
}

}  // namespace

std::string build_plain_container(const std::string& format, const std::vector<StoredFile>& files) {
  const uint32_t count = static_cast<uint32_t>(files.size());
  const std::string data = data_of(files);
  const uint32_t data_size = static_cast<uint32_t>(data.size());
  Bytes b;
  if (format == "IDPAK") {
    // The directory follows the data, hence its offset of 12 + data_size; an entry takes 56 + 4 +
    // 4 = 64 bytes.
    b.str("PACK").le32(12 + data_size).le32(64 * count).str(data);
    each_entry(files, 12, [&](const StoredFile& f, uint32_t off, uint32_t size) {
      b.field(f.name, 56).le32(off).le32(size);
    });
  } else if (format == "DFGOB") {
    b.str("GOB\x0A").le32(8 + data_size).str(data).le32(count);
    each_entry(files, 8, [&](const StoredFile& f, uint32_t off, uint32_t size) {
      b.le32(off).le32(size).field(f.name, 13);
    });
  } else if (format == "GRP") {
    // No offsets are stored here: the data must follow in entry order, since a file's place is the
    // sum of the sizes before it.
    b.str("ZephyrOrbits").le32(count);
    for (const StoredFile& f : files)
      b.field(f.name, 12).le32(static_cast<uint32_t>(f.data.size()));
    b.str(data);
  } else if (format == "HR") {
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    b.str(std::string_view("GEEK\x00\x01\x00\x00", 8)).zeros(8).le32(count);
    each_entry(files, 20 + 136 * count, [&](const StoredFile& f, uint32_t off, uint32_t size) {
      b.le32(off).le32(size).field(f.name, 128);
    });
    b.str(data);
  } else if (format == "DOMINION") {
    // The text is 56 bytes long, so the data starts at 56 + 8 + 134 + 2 + 4 = 204.
    b.str("Resource Data File \xFE Copyright (c) 1997 Ion Storm, Ltd.\x0A").zeros(8);
    b.zeros(134).le16(count).le32(204 + data_size).str(data);
    each_entry(files, 204, [&](const StoredFile& f, uint32_t off, uint32_t size) {
      b.field(f.name, 116).le32(0xEEEEEEEE).le32(size).le32(off);
    });
  } else if (format == "MOTORACE") {
    b.le32(count);
    each_entry(files, 4 + 44 * count, [&](const StoredFile& f, uint32_t off, uint32_t size) {
      b.field(f.name, 36).le32(off).le32(size);
    });
    b.str(data);
  } else if (format == "MORTYR" || format == "MORTYR64") {
    bool wide = format == "MORTYR64";
    uint32_t entry = wide ? 64 : 32;
    b.str("APUK").le32(count).le32(wide ? 1 : 0).zeros(20);
    each_entry(files, 32 + entry * count, [&](const StoredFile& f, uint32_t off, uint32_t size) {
      b.le32(size).le32(off).zeros(8).field(f.name, entry - 16);
    });
    b.str(data);
  } else {
    throw std::invalid_argument(format);
  }
  return b.data();
}

}  // namespace kestrax::test
