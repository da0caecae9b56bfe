// The reader that NVPAK and PKPAK share: their layouts are one.
#pragma once

#include <cstdint>

namespace kestrax {

struct Run;

// They differ in how the head is read and in the maximum length the name is handed on with.
struct ScrambledPak {
  bool strict_header;  // the flag byte and then the directory offset, in two strict reads
  uint32_t name_room;  // added to the name's length for the create's maximum
};
constexpr ScrambledPak kNecroVision{true, 1};
constexpr ScrambledPak kPainkiller{false, 0};

void read_scrambled_pak(Run& run, const ScrambledPak& format);

}  // namespace kestrax
