// Directory entries of a fixed head holding the file's offset, its size and its name's
// length; the name follows without a terminator, and the next entry follows the name.
#pragma once

#include <cstdint>

namespace kestrax {

struct Run;

struct HeadedNameEntries {
  uint16_t head;
  uint16_t offset_at;
  uint16_t size_at;
  uint16_t length_at;
  // The width the create is given: the name's length, or that and its terminator.
  uint8_t width_beyond_name;
};

// Names of up to this many bytes less one are taken; a longer one is no file name.
constexpr uint32_t kHeadedNameRoom = 16000;

// Each entry a stored file. A name too long to take ends the run: as a premature end when
// it runs past the end of the container, else as objectionable.
void walk_headed_name_entries(Run& run, const HeadedNameEntries& entries, uint64_t start,
                              uint32_t count);

}  // namespace kestrax
