// The one stream record of a run, shared by the zlib and LZSS decoders.
#pragma once

#include <cstdint>

namespace kestrax {

struct DecompressionStream {
  const uint8_t* next_in = nullptr;
  uint16_t avail_in = 0;
  uint32_t total_in = 0;
  uint8_t* next_out = nullptr;
  uint16_t avail_out = 0;
  uint32_t total_out = 0;
  // LZSS only: compressed bytes of the current member not yet consumed.
  uint32_t member_remaining = 0;
};

// Decoder results use zlib's numbering so the adapter treats every decoder alike.
enum DecoderResult : int { kDecoderOk = 0, kDecoderStreamEnd = 1, kDecoderNoMemory = -4 };

}  // namespace kestrax
