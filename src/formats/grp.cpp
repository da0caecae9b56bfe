// Groupfiles of Build-engine games (Blood, Duke Nukem 3D, Redneck Rampage): a 16-byte header
// of signature and count, entries of 12-byte name and size, then the files back to back in
// entry order. Reader and writer.
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// The groupfiles of Build-engine games begin with their author's name; the other
// signature is this program's own, which its writer keeps unless asked for the real one.
constexpr std::string_view kGrpSignature = "ZephyrOrbits";
constexpr std::string_view kBuildGrpSignature = "KenSilverman";

// Build-engine tools pad short names with spaces as well as with zero bytes; the spaces
// are padding, not part of the name.
constexpr auto grp_space_padding = [](uint8_t* entry, size_t name_at, size_t width) {
  uint8_t* name = entry + name_at;
  size_t length = strnlen(reinterpret_cast<const char*>(name), width);
  while (length > 0 && name[length - 1] == ' ') name[--length] = 0;
  return FilterAnswer::keep;
};

}  // namespace

void GRP(Run& run) {
  const uint8_t* header = probe_header(run, 16);
  bool build = std::memcmp(header, kBuildGrpSignature.data(), kBuildGrpSignature.size()) == 0;
  if (!build) compare_signature(run, kGrpSignature);
  format_recognised(run);
  uint32_t count = le32(header + 12);
  walk_back_to_back(run, {.start = 16,
                          .count = count,
                          .entry_size = 16,
                          .name_width = 12,
                          .size_at = 12,
                          .data_start = 16 * (count + 1),
                          .method = Method::stored(),
                          .filter = build ? NameFilter(grp_space_padding) : NameFilter()});
}

namespace writer {

// The header, a directory made from the short-name list, then the listed files back to back.
void GRP(Run& run) {
  uint32_t count = collect_short_names(run);
  check_container_size(16ull * (count + 1) + listed_bytes(run, count));
  create_container(run);
  uint8_t header[16];
  // Build-engine games load only containers that carry their own signature.
  const std::string_view signature =
      run.creation.grp_build_signature ? kBuildGrpSignature : kGrpSignature;
  std::memcpy(header, signature.data(), signature.size());
  put_le32(header + 12, count);
  write_output(run, header, sizeof header);
  // The list entries are the directory entries as they stand.
  write_list_memory(run, count * kShortEntrySize);
  add_listed_files(run, count);
}

}  // namespace writer

}  // namespace kestrax
