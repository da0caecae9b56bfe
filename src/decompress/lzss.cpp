#include "decompress/lzss.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace kestrax {

namespace {

constexpr unsigned kWindowMask = kLzssWindowSize - 1;
constexpr unsigned kStartWritePos = 0xFEE;  // 18 bytes before the end of the window
constexpr unsigned kMinMatch = 3;
constexpr uint8_t kSpace = 0x20;

}  // namespace

int LzssDecoder::init(DecompressionStream& s) {
  if (!window_) {
    window_.reset(new (std::nothrow) uint8_t[kLzssWindowSize]);
    if (!window_) return kDecoderNoMemory;
  }
  std::memset(window_.get(), kSpace, kLzssWindowSize);
  write_pos_ = kStartWritePos;
  flags_ = 0;
  ref_pos_ = 0;
  ref_count_ = 0;
  pending_ = 0;
  resume_ = Resume::kNone;
  s.total_out = 0;
  return kDecoderOk;
}

// Re-initialising in place is indistinguishable from giving the window back and taking
// it again, and spares an allocation per member.
int LzssDecoder::reset(DecompressionStream& s) {
  return init(s);
}

void LzssDecoder::release() {
  window_.reset();
  resume_ = Resume::kNone;
}

int LzssDecoder::step(DecompressionStream& s) {
  // Chosen once per step so the common case pays nothing per byte for the transform.
  return transform_.fn ? run<true>(s) : run<false>(s);
}

// The decode loop with the decoder's state held in locals. A stop at any of the five
// points (three byte requests, two outputs) writes the state back and records the point;
// the next call jumps straight back to it.
template <bool kTransform>
int LzssDecoder::run(DecompressionStream& s) {
  uint8_t* const window = window_.get();
  const LzssInputTransform transform = transform_;

  // A request fails when either the chunk or the member is used up, so one bound covers
  // both; which of the two it was is sorted out only when it happens.
  const uint8_t* const in_start = s.next_in;
  const uint8_t* const in_end = in_start + std::min<uint32_t>(s.avail_in, s.member_remaining);
  const uint8_t* in = in_start;
  uint8_t* const out_start = s.next_out;
  uint8_t* const out_end = out_start + s.avail_out;
  uint8_t* out = out_start;

  unsigned write_pos = write_pos_;
  unsigned flags = flags_;
  unsigned ref_pos = ref_pos_;
  unsigned ref_count = ref_count_;
  uint8_t byte = pending_;
  Resume stop = Resume::kNone;
  int result = kDecoderOk;

  auto fetch = [&]() -> uint8_t {
    uint8_t b = *in++;
    if constexpr (kTransform) b = transform.fn(transform.ctx, b);
    return b;
  };

  switch (resume_) {
    case Resume::kNone:
      break;
    case Resume::kFlag:
      goto request_flag;
    case Resume::kPosition:
      goto request_position;
    case Resume::kLengthByte:
      goto request_length_byte;
    case Resume::kLiteral:
      goto output_literal;
    case Resume::kReference:
      goto output_reference;
  }

  for (;;) {
    flags >>= 1;
    if ((flags & 0x100) == 0) {
    request_flag:
      if (in == in_end) {
        stop = Resume::kFlag;
        goto out_of_input;
      }
      flags = 0xFF00u | fetch();
    }
  request_position:
    if (in == in_end) {
      stop = Resume::kPosition;
      goto out_of_input;
    }
    byte = fetch();
    if (flags & 1) {
    output_literal:
      if (out == out_end) {
        stop = Resume::kLiteral;
        goto suspend;
      }
      *out++ = byte;
      window[write_pos] = byte;
      write_pos = (write_pos + 1) & kWindowMask;
      continue;
    }
  request_length_byte:
    if (in == in_end) {
      stop = Resume::kLengthByte;
      goto out_of_input;
    }
    {
      const unsigned q = fetch();
      ref_pos = byte | ((q & 0xF0u) << 4);
      ref_count = (q & 0x0Fu) + kMinMatch;
    }
  output_reference : {
    // Copy as much of the reference as the output space allows without a check per byte.
    // Each byte is read from the window before this same output stores its copy, so a
    // reference just behind the write position repeats recent output.
    const unsigned n = static_cast<unsigned>(
        std::min<std::ptrdiff_t>(ref_count, static_cast<std::ptrdiff_t>(out_end - out)));
    for (unsigned i = 0; i < n; ++i) {
      const uint8_t b = window[ref_pos];
      *out++ = b;
      window[write_pos] = b;
      write_pos = (write_pos + 1) & kWindowMask;
      ref_pos = (ref_pos + 1) & kWindowMask;
    }
    ref_count -= n;
    if (ref_count != 0) {
      // The window does not change while suspended, so the pending byte is simply the
      // one at the reference position.
      stop = Resume::kReference;
      goto suspend;
    }
  }
  }

out_of_input:
  // Member used up: the member is over and nothing is left to resume.
  if (static_cast<uint32_t>(in - in_start) == s.member_remaining) {
    stop = Resume::kNone;
    result = kDecoderStreamEnd;
  }
suspend : {
  const auto consumed = static_cast<uint16_t>(in - in_start);
  const auto produced = static_cast<uint16_t>(out - out_start);
  s.next_in = in;
  s.avail_in = static_cast<uint16_t>(s.avail_in - consumed);
  s.member_remaining -= consumed;
  s.total_in += consumed;
  s.next_out = out;
  s.avail_out = static_cast<uint16_t>(s.avail_out - produced);
  s.total_out += produced;
}
  write_pos_ = static_cast<uint16_t>(write_pos);
  flags_ = static_cast<uint16_t>(flags);
  ref_pos_ = static_cast<uint16_t>(ref_pos);
  ref_count_ = static_cast<uint8_t>(ref_count);
  pending_ = byte;
  resume_ = stop;
  return result;
}

uint16_t decode_block(uint8_t* out, uint16_t out_capacity, const uint8_t* in, uint16_t in_length,
                      uint8_t* work) {
  std::memset(work, kSpace, kLzssWindowSize);
  const uint8_t* const in_end = in + in_length;
  uint8_t* const out_start = out;
  uint8_t* const out_end = out + out_capacity;
  unsigned write_pos = kStartWritePos;
  unsigned flags = 0;

  for (;;) {
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      if (in == in_end) break;
      flags = 0xFF00u | *in++;
    }
    if (in == in_end) break;
    const uint8_t p = *in++;
    if (flags & 1) {
      if (out == out_end) break;
      *out++ = p;
      work[write_pos] = p;
      write_pos = (write_pos + 1) & kWindowMask;
      continue;
    }
    if (in == in_end) break;
    const unsigned q = *in++;
    unsigned ref_pos = p | ((q & 0xF0u) << 4);
    const unsigned length = (q & 0x0Fu) + kMinMatch;
    if (out_end - out < static_cast<std::ptrdiff_t>(length)) {
      // Only the part that fits, then the block is full.
      while (out != out_end) {
        const uint8_t b = work[ref_pos];
        *out++ = b;
        work[write_pos] = b;
        write_pos = (write_pos + 1) & kWindowMask;
        ref_pos = (ref_pos + 1) & kWindowMask;
      }
      break;
    }
    for (unsigned i = 0; i < length; ++i) {
      const uint8_t b = work[ref_pos];
      *out++ = b;
      work[write_pos] = b;
      write_pos = (write_pos + 1) & kWindowMask;
      ref_pos = (ref_pos + 1) & kWindowMask;
    }
  }
  return static_cast<uint16_t>(out - out_start);
}

}  // namespace kestrax
