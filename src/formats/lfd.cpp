// LucasArts' LFD files: a resource map, then the resources one after another.
//
//   header:    "RMAPresource", the map's length S at 12 (only its low 16 bits count)
//   map:       S / 16 entries at 16: type[4], name[8] (up to its zero byte), size at 12
//   resources: from 16 + S, each a 16-byte resource header and `size` bytes of data
// The type gives the extension; music is cut to begin with its MIDI header. Everything is
// stored.
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

struct LfdType {
  std::string_view type;  // compared as a whole, case and all
  bool music;             // cut so that the file begins with its MIDI header
  std::string_view extension;
};
constexpr LfdType kTypeTable[] = {
    {"GMID", true, "MID"},  {"VOIC", false, "VOC"}, {"ANIM", false, "ANI"}, {"TEXT", false, "TXT"},
    {"DELT", false, "DLT"}, {"ADLB", true, "MI1"},  {"PLTT", false, "PLT"}, {"MTRX", false, "MTX"},
    {"RLND", true, "MI2"},  {"FILM", false, "FLM"}, {"FONT", false, "FNT"},
};
constexpr LfdType kOtherType = {"", false, "DAT"};

const LfdType& lfd_type(const uint8_t* type) {
  for (const LfdType& row : kTypeTable) {
    if (std::memcmp(type, row.type.data(), 4) == 0) return row;
  }
  return kOtherType;
}

constexpr uint32_t kResourceHeader = 16;
// A music resource's MIDI header is looked for at these data offsets; without it the data
// is taken from the first of them.
constexpr uint32_t kMusicSearch = 80;
constexpr uint32_t kMusicFirst = 16;
constexpr uint32_t kMusicLast = 76;

// Where the music of the resource whose data begins at `data` begins in it.
uint32_t music_cut(Run& run, uint64_t data) {
  const uint8_t* bytes = read_strict_at(run, data, kMusicSearch);
  for (uint32_t at = kMusicFirst; at <= kMusicLast; ++at) {
    if (std::memcmp(bytes + at, "MThd", 4) == 0) return at;
  }
  return kMusicFirst;
}

}  // namespace

void LFD(Run& run) {
  const uint8_t* header = probe_header(run, 16);
  compare_signature(run, "RMAPresource");
  format_recognised(run);
  // Only the low 16 bits of the directory's length count, for its entries and its end.
  uint16_t directory = le16(header + 12);
  uint64_t data = 16 + uint64_t{directory};
  for (uint32_t i = 0; i < directory / 16u; ++i) {
    const uint8_t* entry = read_strict_at(run, 16 + 16 * uint64_t{i}, 16);
    const LfdType& type = lfd_type(entry);
    uint32_t size = le32(entry + 12);
    // The whole stored name (up to 8 characters) with the type's extension.
    uint8_t name[13];
    size_t length = strnlen(reinterpret_cast<const char*>(entry + 4), 8);
    std::memcpy(name, entry + 4, length);
    name[length] = '.';
    std::memcpy(name + length + 1, type.extension.data(), 3);
    name[length + 4] = 0;
    bool created = create_output(run, name, length + 4);
    data += kResourceHeader;
    // Read whether or not the file was created: a resource too short for it ends the run.
    uint32_t cut = type.music ? music_cut(run, data) : 0;
    // A resource shorter than its cut gives a size that wraps in 32 bits; the copy then
    // runs to the end of the container.
    if (created) copy_to_output(run, stored_piece(data + cut, uint32_t{size - cut}));
    data += size;
  }
}

}  // namespace kestrax
