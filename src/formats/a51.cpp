// Area 51's directory files (DFS): a header, a directory of 24-byte entries and a block of
// strings; the data of every entry lies in a companion file.
//
//   header: "SFDX" 03 00 00 00, entry count at 20, directory offset at 36, string base at 44
//   entry:  positions of three name strings (relative to the string base) at 0, 4 and 12,
//           the data's offset in the companion at 16, its size at 20
// A file's name is its three strings joined. Everything is stored.
#include <array>
#include <string>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kNameWidth = 260;
constexpr uint32_t kEntrySize = 24;
// Three strings of at most 259 bytes and the zero byte behind them.
constexpr size_t kJoinedWidth = 3 * size_t{kNameWidth};

// The companion of a directory file: its name with everything behind the last dot
// replaced by "000". Only a dot of the file's own name counts, so that a directory's dot
// cannot make it name another file; directories keep their names and separators.
struct Companion {
  std::string name;
  bool had_dot;
};

Companion companion_of(std::string_view container) {
  size_t file = container.find_last_of('/');
  file = file == std::string_view::npos ? 0 : file + 1;
  const std::string own(container.substr(file));
  std::string prefix(own.size() + 1, '\0');
  uint8_t* start = reinterpret_cast<uint8_t*>(prefix.data());
  PathPrefix cut = copy_path_prefix(reinterpret_cast<const uint8_t*>(own.c_str()), start, '.');
  if (cut.empty) return {"000", false};
  prefix.resize(static_cast<size_t>(cut.end - start));
  return {std::string(container.substr(0, file)) + prefix + "000", true};
}

}  // namespace

void A51(Run& run) {
  const uint8_t* header = probe_header(run, 56);
  compare_signature(run, std::string_view("SFDX\x03\0\0\0", 8));
  format_recognised(run);
  const uint32_t count = le32(header + 20);
  const uint32_t directory = le32(header + 36);
  const uint32_t strings = le32(header + 44);
  if (count == 0) return;

  const Companion companion = companion_of(run.input.container_name);
  if (!companion.had_dot) companion_missing(companion.name);
  // It stays open for the whole walk: the pieces read their bytes from it.
  run.input.companion = open_input(run, companion.name);
  if (!run.input.companion.is_open()) companion_missing(companion.name);

  std::array<uint8_t, kJoinedWidth> name;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* entry = read_strict_at(run, directory + uint64_t{kEntrySize} * k, kEntrySize);
    const uint32_t parts[3] = {le32(entry), le32(entry + 4), le32(entry + 12)};
    Piece data = stored_piece(le32(entry + 16), le32(entry + 20));
    data.source = &run.input.companion;
    // The three strings carry their own separators and dots.
    size_t length = 0;
    for (uint32_t part : parts) {
      length +=
          read_name_at(run, uint64_t{strings} + part, kNameWidth, name.data() + length).length;
    }
    if (create_output(run, name.data(), kJoinedWidth)) copy_to_output(run, data);
  }
}

}  // namespace kestrax
