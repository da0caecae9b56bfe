#include "decompress/xor_bytes.h"

#include "core/run.h"

namespace kestrax {

namespace {

bool xor_chunk(Run& run, void* context, uint16_t length, bool) {
  const uint8_t key = *static_cast<const uint8_t*>(context);
  uint8_t* bytes = run.io_buffer.data();
  for (uint16_t i = 0; i < length; ++i) bytes[i] ^= key;
  return true;
}

}  // namespace

void XorBytes::decode(Run& run, const Piece& piece) const {
  if (piece.size == 0) return;
  const File& source = *run.input.current;
  if (!source.seek(piece.offset)) read_error();
  uint8_t key = key_;  // the processor's context is not const
  copy_chunks(run, source, piece.size, ChunkMode{{xor_chunk, &key}, true});
}

}  // namespace kestrax
