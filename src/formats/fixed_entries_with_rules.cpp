// Directories of equally sized entries with one rule of their own each: big-endian numbers
// (DOA), a data base (DSA1), a directory behind an executable (DIGPUB), a name in the middle
// of the entry (NASCAR2), empty entries (DUNE1), the extension apart from the name (H3SND),
// sizes that follow from the next entry (H3VID). Every file is stored.
#include <algorithm>
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kDoaVersion = 3;
constexpr uint16_t kDoaEntry = 32;
constexpr uint16_t kDoaName = 16;

constexpr uint16_t kDsa1Entry = 28;
constexpr uint16_t kDsa1Name = 12;

constexpr uint32_t kDigpubBlockHeader = 14;
constexpr uint16_t kDigpubEntry = 21;
constexpr uint8_t kDigpubName = 12;

// An entry without a name is a slot left free.
FilterAnswer skip_empty_name(Run&, void*, uint8_t* entry, size_t name_position, size_t) {
  return entry[name_position] == 0 ? FilterAnswer::skip : FilterAnswer::keep;
}

// The field holds the base name and the extension, each ended by a NUL: the first NUL
// becomes the dot between them.
FilterAnswer join_extension(Run&, void*, uint8_t* entry, size_t name_position, size_t name_width) {
  void* nul = std::memchr(entry + name_position, 0, name_width);
  if (nul) *static_cast<uint8_t*>(nul) = '.';
  return FilterAnswer::keep;
}

}  // namespace

void DOA(Run& run) {
  const uint8_t* h = probe_header(run, 8);
  if (be32(h) != kDoaVersion) format_mismatch();
  format_recognised(run);
  uint16_t count = static_cast<uint16_t>(be32(h + 4));
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = read_strict_at(run, 8 + uint64_t{kDoaEntry} * i, kDoaEntry);
    uint32_t offset = be32(entry + 16);
    uint32_t size = be32(entry + 20);
    if (create_output(run, entry, kDoaName)) copy_to_output(run, size, offset);
  }
}

void DSA1(Run& run) {
  const uint8_t* h = probe_header(run, 20);
  compare_signature(run, "ALF ");
  format_recognised(run);
  uint32_t directory = le32(h + 10);
  uint16_t count = le16(h + 14);
  uint32_t data_base = le32(h + 16);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = read_strict_at(run, directory + uint64_t{kDsa1Entry} * i, kDsa1Entry);
    uint32_t size = le32(entry + 14);
    uint64_t offset = uint64_t{data_base} + le32(entry + 24);
    if (create_output(run, entry, kDsa1Name)) copy_from_sum(run, size, offset);
  }
}

void DIGPUB(Run& run) {
  // Too short for the header field that points at the directory: an executable without one.
  const uint8_t* h = probe_header(run, 32);
  compare_signature(run, "MZ");
  uint32_t block = le32(h + 28);
  if (read_lenient_at(run, block, kDigpubBlockHeader).count != kDigpubBlockHeader) {
    format_mismatch();
  }
  compare_signature(run, "DPBL");
  format_recognised(run);
  uint32_t count = le32(run.io_buffer.data() + 10);
  uint64_t first = uint64_t{block} + kDigpubBlockHeader;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = read_strict_at(run, first + uint64_t{kDigpubEntry} * i, kDigpubEntry);
    // A longer length would take the size and offset for name bytes.
    uint8_t length = std::min(entry[0], kDigpubName);
    uint32_t size = le32(entry + 13);
    uint32_t offset = le32(entry + 17);
    if (!create_output(run, entry + 1, length)) cannot_create();
    copy_to_output(run, size, offset);
  }
}

void NASCAR2(Run& run) {
  format_recognised(run);
  uint16_t count = le16(read_strict(run, 2));
  // The 13-byte field holds a NUL-terminated name of at most 12 characters.
  walk_fixed_entries(run, {.start = 2,
                           .count = count,
                           .entry_size = 27,
                           .name_at = 10,
                           .name_width = 12,
                           .offset_at = 23,
                           .size_at = 2});
}

void DUNE1(Run& run) {
  format_recognised(run);
  uint16_t count = le16(read_strict(run, 2));
  walk_fixed_entries(run, {.start = 2,
                           .count = count,
                           .entry_size = 25,
                           .name_width = 16,
                           .offset_at = 20,
                           .size_at = 16,
                           .filter = {skip_empty_name, nullptr}});
}

void H3SND(Run& run) {
  format_recognised(run);
  uint32_t count = le32(read_strict(run, 4));
  walk_fixed_entries(run, {.start = 4,
                           .count = count,
                           .entry_size = 48,
                           .name_width = 40,
                           .offset_at = 40,
                           .size_at = 44,
                           .filter = {join_extension, nullptr}});
}

void H3VID(Run& run) {
  format_recognised(run);
  uint16_t count = static_cast<uint16_t>(le32(read_strict(run, 4)));
  // The last file runs to the end of the container.
  walk_implied_sizes(run, {.start = 4,
                           .count = count,
                           .entry_size = 44,
                           .name_width = 40,
                           .offset_at = 40,
                           .next_after_create = true});
}

}  // namespace kestrax
