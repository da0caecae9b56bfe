// LZ4 blocks and Zstandard frames that lie whole in memory, each decoded in one call.
// The libraries are called only here.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZSTD_DCtx_s;

namespace kestrax {

// The most bytes an LZ4 block can take that decodes to at most `decoded` bytes.
size_t lz4_block_bound(size_t decoded);
// Decodes a raw LZ4 block (no frame around it) into at most capacity bytes. Returns the
// number of bytes decoded, or -1 for a block that is damaged or decodes to more.
int64_t decode_lz4_block(const uint8_t* in, size_t length, uint8_t* out, size_t capacity);

// The most bytes a Zstandard frame can take that decodes to at most `decoded` bytes.
size_t zstd_frame_bound(size_t decoded);

// Decodes Zstandard frames; the decoder's memory is taken once and kept for every frame.
class ZstdFrames {
 public:
  ZstdFrames() = default;
  ZstdFrames(const ZstdFrames&) = delete;
  ZstdFrames& operator=(const ZstdFrames&) = delete;
  ~ZstdFrames();

  // Decodes the frames of the input into at most capacity bytes. Returns the number of
  // bytes decoded, or -1 for data that is damaged or decodes to more.
  int64_t decode(const uint8_t* in, size_t length, uint8_t* out, size_t capacity);

 private:
  ZSTD_DCtx_s* context_ = nullptr;
};

}  // namespace kestrax
