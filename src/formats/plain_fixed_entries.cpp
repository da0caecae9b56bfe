// Containers with a short header and a directory of equally sized entries, stored data.
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void IDPAK(Run& run) {
  const uint8_t* h = probe_header(run, 12);
  compare_signature(run, "PACK");
  format_recognised(run);
  // The header gives the directory's length in bytes, not its number of entries, so it is divided
  // by the entry size. The division rounds down: a length of 130 yields 2 entries and the odd 2
  // bytes are ignored.
  walk_fixed_entries(run, {.start = le32(h + 4),
                           .count = le32(h + 8) / 64,
                           .entry_size = 64,
                           .name_width = 56,
                           .offset_at = 56,
                           .size_at = 60});
}

void DFGOB(Run& run) {
  const uint8_t* h = probe_header(run, 8);
  compare_signature(run, std::string_view("GOB\x0A", 4));
  format_recognised(run);
  uint32_t directory = le32(h + 4);
  // The directory opens with its own entry count, so the entries start 4 bytes behind the position
  // the header gives. Each takes 21 bytes: offset, size and a 13-byte name.
  uint32_t count = le32(read_strict_at(run, directory, 4));
  walk_fixed_entries(run, {.start = directory + 4,
                           .count = count,
                           .entry_size = 21,
                           .name_at = 8,
                           .name_width = 13,
                           .offset_at = 0,
                           .size_at = 4});
}

namespace {

// The groupfiles of Build-engine games begin with their author's name; the other
// signature is this program's own, which its writer keeps unless asked for the real one.
constexpr std::string_view kGrpSignature = "ZephyrOrbits";
// Both signatures are 12 characters long, which is why the entry count sits at byte 12 whichever
// of them is found.
constexpr std::string_view kBuildGrpSignature = "KenSilverman";

// Build-engine tools pad short names with spaces as well as with zero bytes; the spaces
// are padding, not part of the name.
FilterAnswer grp_space_padding(Run&, void*, uint8_t* entry, size_t name_at, size_t width) {
  uint8_t* name = entry + name_at;
  // A name that fills its field has no terminator, so the search stops at the width. Only trailing
  // spaces go: "A B  " has length 5 and is cut to 3, keeping the inner space. A field of nothing
  // but spaces becomes an empty name.
  size_t length = strnlen(reinterpret_cast<const char*>(name), width);
  while (length > 0 && name[length - 1] == ' ') name[--length] = 0;
  return FilterAnswer::keep;
}

}  // namespace

void GRP(Run& run) {
  const uint8_t* h = probe_header(run, 16);
  // A mismatch rejects nothing yet, as the other signature is still tried. The result is kept
  // because it also decides whether names lose their trailing spaces.
  bool build = std::memcmp(h, kBuildGrpSignature.data(), kBuildGrpSignature.size()) == 0;
  if (!build) compare_signature(run, kGrpSignature);
  format_recognised(run);
  uint32_t count = le32(h + 12);
  // Entries hold a name and a size but no offset, so positions follow from the order of the
  // entries and the sizes before them. The data begins right behind the 16-byte header and the
  // directory: with 3 entries, at 16 * 4 = 64.
  walk_back_to_back(run, {.start = 16,
                          .count = count,
                          .entry_size = 16,
                          .name_width = 12,
                          .size_at = 12,
                          .data_start = 16 * (count + 1),
                          .filter = {build ? grp_space_padding : nullptr, nullptr}});
}

void HR(Run& run) {
  // A container shorter than the signature leaves nothing to compare: not this format.
  if (read_lenient(run, 20).count < 8) format_mismatch();
  // The length is given explicitly because the signature contains zero bytes, at which a plain
  // literal would end.
  compare_signature(run, std::string_view("GEEK\x00\x01\x00\x00", 8));
  format_recognised(run);
  // The lenient read above vouches for only 8 bytes, so the count at byte 16 gets a strict read of
  // its own.
  uint32_t count = le32(read_strict_at(run, 16, 4));
  walk_fixed_entries(run, {.start = 20,
                           .count = count,
                           .entry_size = 136,
                           .name_at = 8,
                           .name_width = 128,
                           .offset_at = 0,
                           .size_at = 4});
}

void DOMINION(Run& run) {
  static constexpr char kSignature[] =
      "Resource Data File \xFE Copyright (c) 1997 Ion Storm, Ltd.\x0A\0\0\0\0\0\0\0\0";
  const uint8_t* h = probe_header(run, 204);
  // The text takes 56 bytes and the eight zeros behind it belong to the signature; 64 leaves out
  // only the literal's own terminator.
  compare_signature(run, std::string_view(kSignature, 64));
  format_recognised(run);
  walk_fixed_entries(run, {.start = le32(h + 200),
                           .count = le16(h + 198),
                           .entry_size = 128,
                           .name_width = 116,
                           .offset_at = 124,
                           .size_at = 120});
}

void MOTORACE(Run& run) {
  // There is no signature to compare, so the format counts as recognised before anything is read.
  format_recognised(run);
  uint32_t count = le32(read_strict(run, 4));
  walk_fixed_entries(run, {.start = 4,
                           .count = count,
                           .entry_size = 44,
                           .name_width = 36,
                           .offset_at = 36,
                           .size_at = 40});
}

void MORTYR(Run& run) {
  const uint8_t* h = probe_header(run, 32);
  compare_signature(run, "APUK");
  format_recognised(run);
  // This one header field selects the entry layout: the name starts at byte 16 in both and runs to
  // the entry's end, 16 + 16 = 32 or 16 + 48 = 64. Entry size and name width must therefore change
  // together.
  bool wide = le32(h + 8) != 0;
  walk_fixed_entries(run, {.start = 32,
                           .count = le32(h + 4),
                           .entry_size = static_cast<uint16_t>(wide ? 64 : 32),
                           .name_at = 16,
                           .name_width = static_cast<uint16_t>(wide ? 48 : 16),
                           .offset_at = 4,
                           .size_at = 0});
}

}  // namespace kestrax
