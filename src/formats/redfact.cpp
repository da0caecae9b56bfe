// VPP files of Red Faction. Layout:
//   0     signature, version 1, entry count
//   2048  64-byte records: name (60 bytes) and size
//   then  the files in record order, each beginning on a multiple of 2048
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr std::string_view kSignature = "\xCE\x0A\x89\x51";
constexpr uint32_t kDirectory = 2048;
constexpr uint32_t kAlignment = 2048;
constexpr uint16_t kRecord = 64;

}  // namespace

void REDFACT(Run& run) {
  const uint8_t* header = probe_header(run, 16);
  compare_signature(run, kSignature);
  if (le32(header + 4) != 1) format_mismatch();
  format_recognised(run);
  uint32_t count = le32(header + 8);
  uint64_t directory_end = kDirectory + uint64_t{kRecord} * count;
  uint64_t data = (directory_end + kAlignment - 1) / kAlignment * kAlignment;
  // A count whose directory would reach past 4 GiB is more than a container holds: it
  // ends early.
  if (data > UINT32_MAX) premature_end();
  walk_back_to_back(run, {.start = kDirectory,
                          .count = count,
                          .entry_size = kRecord,
                          .name_width = 60,
                          .size_at = 60,
                          .data_start = static_cast<uint32_t>(data),
                          .alignment = kAlignment,
                          .method = Method::stored()});
}

}  // namespace kestrax
