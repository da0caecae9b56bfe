// Stolen's BCB files: the count, a size per file, then the names, each a length byte and
// that many bytes; every file's data begins at a multiple of 2048 behind the names.
#include <array>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint64_t kStolenAlignment = 2048;

}  // namespace

void STOLBCB(Run& run) {
  format_recognised(run);
  uint32_t count = le32(read_strict(run, 4));
  uint64_t names = 4 + 4 * uint64_t{count};
  // The data begins after the names.
  uint64_t position = names;
  for (uint32_t k = 0; k < count; ++k) position += 1u + read_strict_at(run, position, 1)[0];
  uint64_t data = position;
  position = names;
  std::array<uint8_t, 256> name{};
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t length = read_strict_at(run, position, 1)[0];
    read_into(run, name.data(), length, true);
    name[length] = 0;
    position += 1u + length;
    // A file that cannot be created ends the run there; the files before it are complete.
    if (!create_output(run, name.data(), length)) premature_end();
    uint32_t size = le32(read_strict_at(run, 4 + 4 * uint64_t{k}, 4));
    data = (data + kStolenAlignment - 1) / kStolenAlignment * kStolenAlignment;
    copy_to_output(run, stored_piece(data, size));
    data += size;
  }
}

}  // namespace kestrax
