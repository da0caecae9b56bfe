// Reading the container and the files that a reader makes its current input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "io/host.h"

namespace kestrax {

struct Run;

constexpr size_t kIoBufferSize = 8000;
using IoBuffer = std::array<uint8_t, kIoBufferSize>;

struct InputState {
  File container;
  // What reads and seeks act on: the container unless a reader says otherwise.
  const File* current = nullptr;
  File companion;
  std::string container_name;
  std::optional<int64_t> container_time;
};

// Opens the container or a companion file; when it cannot be opened, standard error tells
// the name and why (the run's own message is the caller's to give).
File open_input(Run& run, std::string_view name);

struct ReadResult {
  uint32_t count;
  bool ok;
};

// Into the start of the IoBuffer. A short read ends the run with the premature-end error.
uint8_t* read_strict(Run& run, uint32_t count);
// The same, but a short read or an error is only reported (count 0 on an error).
ReadResult read_lenient(Run& run, uint32_t count);
// Into memory the caller names.
ReadResult read_into(Run& run, void* destination, uint32_t count, bool strict);

// The same reads at an offset of the current input; sums of offsets need not be cut to 32
// bits first, a place past the end simply reads short.
uint8_t* read_strict_at(Run& run, uint64_t offset, uint32_t count);
ReadResult read_lenient_at(Run& run, uint64_t offset, uint32_t count);

bool seek_input(Run& run, uint32_t offset);
bool seek_file(const File& file, uint32_t offset);
bool seek_companion(Run& run, uint32_t offset);
// The new position (the file size), or -1.
int64_t seek_input_end(Run& run);
int64_t seek_input_from_end(Run& run, int32_t distance);

// The size of the current input (a read error when the system cannot tell), and the same
// as the 32-bit offset where a last file that runs to the end ends.
uint64_t container_size(Run& run);
uint32_t container_end(Run& run);

// The container's own file name without its directory, for outputs named after it.
std::string_view container_file_name(const Run& run);

// Little-endian and big-endian numbers of the bytes at p, and little-endian ones put there.
inline uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) {
  return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}
inline uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

inline void put_le16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace kestrax
