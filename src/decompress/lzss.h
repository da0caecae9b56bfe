// LZSS decoding: a 4096-byte window that starts out as spaces, flag bytes read from bit 0
// up (1 = literal byte, 0 = two-byte reference: 12-bit window position, length 3..18).
// The data has no end marker; its byte count ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "decompress/stream.h"

namespace kestrax {

inline constexpr uint16_t kLzssWindowSize = 4096;

// Optional per-byte transform of compressed bytes (a reader's unscrambling); may keep
// state via ctx. It sees every compressed byte exactly once, in stream order. The optional
// span form does the same for n bytes in one call (from in to out), which lets the decoder
// unscramble the bytes it is certain to take in bulk.
struct LzssInputTransform {
  uint8_t (*fn)(void* ctx, uint8_t byte) = nullptr;
  void* ctx = nullptr;
  void (*span)(void* ctx, const uint8_t* in, uint8_t* out, size_t n) = nullptr;
};

// The streaming decoder the copy adapter drives chunk by chunk. It stops whenever the
// input chunk is used up or the output space is full, at any byte, and goes on exactly
// there on the next step. The member ends when s.member_remaining is used up.
class LzssDecoder {
 public:
  // Takes the window (once; later calls reuse it) and starts a fresh member.
  // Sets s.total_out to 0. Returns kDecoderOk, or kDecoderNoMemory.
  int init(DecompressionStream& s);
  // Decodes as far as input and output space allow. Returns kDecoderOk when it stopped
  // for input or output space, kDecoderStreamEnd once the member is used up and every
  // byte it describes has been output. Requires a successful init.
  int step(DecompressionStream& s);
  // Starts the next member with a window of spaces; s.member_remaining and s.total_in
  // are left alone, the input transform is kept.
  int reset(DecompressionStream& s);
  void release();
  void set_input_transform(LzssInputTransform t) { transform_ = t; }
  bool input_transformed() const { return transform_.fn != nullptr || transform_.span != nullptr; }

 private:
  // Where a step stopped: one of the three byte requests or the two byte outputs.
  enum class Resume : uint8_t { kNone, kFlag, kPosition, kLengthByte, kLiteral, kReference };

  template <bool kTransform>
  int run(DecompressionStream& s);

  // The window is kept in order rather than as a ring: the 4096 bytes before the next
  // output byte are the window, and a step decodes straight behind them, so that a
  // reference is a copy from a fixed distance back. When the room behind runs short, the
  // last 4096 bytes move to the front.
  std::unique_ptr<uint8_t[]> history_;
  uint32_t next_ = 0;  // index in history_ of the next output byte
  // The ring position of the next output byte, which references are given against.
  uint16_t write_pos_ = 0;
  // Low byte: flag bits left; bit 8 set while any remain. Held one shift back while
  // stopped at a position request.
  uint32_t flags_ = 0;
  uint16_t ref_distance_ = 0;  // of the reference in progress: 1..4096 bytes back
  uint8_t ref_count_ = 0;
  uint8_t pending_ = 0;  // literal awaiting output space, or a reference's first byte
  Resume resume_ = Resume::kNone;
  LzssInputTransform transform_;
};

// One-shot decoder for a block that lies in memory: stops when the input or the output
// area is used up. work is a 4096-byte caller-supplied window, cleared on every call.
// Returns the number of bytes written to out.
uint16_t decode_block(uint8_t* out, uint16_t out_capacity, const uint8_t* in, uint16_t in_length,
                      uint8_t* work);

}  // namespace kestrax
