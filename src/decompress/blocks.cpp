/*
 * Turns each library's own error reporting into one convention, a byte count or -1; only the
 * Zstandard context is kept between calls.
 */
#include "decompress/blocks.h"

#include <lz4.h>
#include <zstd.h>

#include <climits>
#include <new>

#include "core/messages.h"

namespace kestrax {

size_t lz4_block_bound(size_t decoded) {
  // Tested before the cast to int; 0 means no bound, while 65536 gives 65536 + 257 + 16 = 65809.
  if (decoded > LZ4_MAX_INPUT_SIZE) return 0;
  return static_cast<size_t>(LZ4_compressBound(static_cast<int>(decoded)));
}

int64_t decode_lz4_block(const uint8_t* in, size_t length, uint8_t* out, size_t capacity) {
  if (length > INT_MAX || capacity > INT_MAX) return -1;
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                              static_cast<int>(length), static_cast<int>(capacity));
  return n < 0 ? -1 : n;
}

size_t zstd_frame_bound(size_t decoded) {
  return ZSTD_compressBound(decoded);
}

ZstdFrames::~ZstdFrames() {
  ZSTD_freeDCtx(context_);
}

int64_t ZstdFrames::decode(const uint8_t* in, size_t length, uint8_t* out, size_t capacity) {
  if (!context_) {
    context_ = ZSTD_createDCtx();
    // Does not return, so -1 stays reserved for the data.
    if (!context_) out_of_memory();
  }
  size_t n = ZSTD_decompressDCtx(context_, out, capacity, in, length);
  // An error is a size_t code too, so it must be tested before the conversion.
  return ZSTD_isError(n) ? -1 : static_cast<int64_t>(n);
}

}  // namespace kestrax
