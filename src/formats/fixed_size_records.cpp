// Directories of equally sized records, each naming one stored file and giving its size;
// most also give its position, the rest place each file after the one before. Nothing is
// compressed.
#include <algorithm>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// Where a header keeps its entry count, and the shape of the records that follow it.
struct RecordTable {
  uint16_t header_size;
  uint16_t count_at;
  FixedEntries records;  // without a count: each container has its own
};

const RecordTable kPod{
    84, 0, {.start = 84, .entry_size = 40, .name_width = 32, .offset_at = 36, .size_at = 32}};
const RecordTable kPrivateer{
    8,
    0,
    {.start = 8, .entry_size = 74, .name_at = 7, .name_width = 57, .offset_at = 66, .size_at = 70}};
const RecordTable kWw2f{16,
                        12,
                        {.start = 16,
                         .entry_size = 48,
                         .name_at = 16,
                         .name_width = 32,
                         .offset_at = 12,
                         .size_at = 4}};

void walk_table(Run& run, const uint8_t* header, const RecordTable& table) {
  FixedEntries walk = table.records;
  walk.count = le32(header + table.count_at);
  walk_fixed_entries(run, walk);
}

// Formats without any test: recognised before the header is read, which then must be there.
void walk_untested(Run& run, const RecordTable& table) {
  format_recognised(run);
  walk_table(run, read_strict(run, table.header_size), table);
}

constexpr std::string_view kRedFactionSignature = "\xCE\x0A\x89\x51";
constexpr uint32_t kRedFactionDirectory = 2048;
constexpr uint32_t kRedFactionAlignment = 2048;
constexpr uint16_t kRedFactionRecord = 64;

constexpr uint16_t kRampRecord = 18;

}  // namespace

void NOC1(Run& run) {
  const uint8_t* h = probe_header(run, kPod.header_size);
  // The one-file variant leaves everything after its count empty.
  if (std::any_of(h + 4, h + kPod.header_size, [](uint8_t b) { return b != 0; })) {
    format_mismatch();
  }
  if (le32(h) == 0) format_mismatch();
  format_recognised(run);
  walk_table(run, h, kPod);
}

void POD(Run& run) {
  walk_untested(run, kPod);
}

void PRIV(Run& run) {
  walk_untested(run, kPrivateer);
}

void SIN(Run& run) {
  const uint8_t* h = probe_header(run, 12);
  compare_signature(run, "SPAK");
  format_recognised(run);
  walk_fixed_entries(run, {.start = le32(h + 4),
                           .count = le32(h + 8) / 128,
                           .entry_size = 128,
                           .name_width = 120,
                           .offset_at = 120,
                           .size_at = 124});
}

void WW2F(Run& run) {
  const uint8_t* h = probe_header(run, kWw2f.header_size);
  // The first value is the header's own length.
  if (le32(h) != kWw2f.header_size) format_mismatch();
  format_recognised(run);
  walk_table(run, h, kWw2f);
}

void REDFACT(Run& run) {
  const uint8_t* h = probe_header(run, 16);
  compare_signature(run, kRedFactionSignature);
  if (le32(h + 4) != 1) format_mismatch();
  format_recognised(run);
  uint32_t count = le32(h + 8);
  uint64_t directory_end = kRedFactionDirectory + uint64_t{kRedFactionRecord} * count;
  uint64_t data =
      (directory_end + kRedFactionAlignment - 1) / kRedFactionAlignment * kRedFactionAlignment;
  // Files behind a directory that ends past 4 GiB lie past any 32-bit offset.
  if (data > UINT32_MAX) premature_end();
  walk_back_to_back(run, {.start = kRedFactionDirectory,
                          .count = count,
                          .entry_size = kRedFactionRecord,
                          .name_width = 60,
                          .size_at = 60,
                          .data_start = static_cast<uint32_t>(data),
                          .alignment = kRedFactionAlignment});
}

void RAMP(Run& run) {
  format_recognised(run);
  uint16_t count = le16(read_strict(run, 2));
  int64_t size = seek_input_end(run);
  if (size < 0) read_error();
  // The directory fills the end of the container; one that would reach into the count in
  // front of the data is more than the container holds.
  uint64_t directory_size = uint64_t{kRampRecord} * count;
  if (directory_size + 2 > static_cast<uint64_t>(size)) premature_end();
  uint64_t directory = static_cast<uint64_t>(size) - directory_size;
  if (directory > UINT32_MAX) premature_end();
  walk_back_to_back(run, {.start = static_cast<uint32_t>(directory),
                          .count = count,
                          .entry_size = kRampRecord,
                          .name_width = 14,
                          .size_at = 14,
                          .data_start = 2});
}

}  // namespace kestrax
