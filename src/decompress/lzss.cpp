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
// points (three byte requests, two outputs) writes the state back and records the point.
// The next call first finishes the item it stopped in; from then on every item starts at
// the top of one plain loop, which keeps that loop as tight as the one-shot decoder's.
template <bool kTransform>
int LzssDecoder::run(DecompressionStream& s) {
  uint8_t* const window = window_.get();
  const LzssInputTransform transform = transform_;

  // A request fails when either the chunk or the member is used up, so one bound covers
  // both; which of the two it was is sorted out only when it happens. The start pointers
  // stay in the record until the write-back, which keeps two registers free.
  const uint8_t* in = s.next_in;
  const uint8_t* const in_end = in + std::min<uint32_t>(s.avail_in, s.member_remaining);
  uint8_t* out = s.next_out;
  uint8_t* const out_end = out + s.avail_out;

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
  auto put = [&](uint8_t b) {
    *out++ = b;
    window[write_pos] = b;
    write_pos = (write_pos + 1) & kWindowMask;
  };
  auto start_reference = [&](unsigned q) {
    ref_pos = byte | ((q & 0xF0u) << 4);
    ref_count = (q & 0x0Fu) + kMinMatch;
  };
  // Copies as much of the reference as the output space allows, without a check per byte;
  // false if bytes of it remain. Each byte is read from the window before this same output
  // stores its copy, so a reference just behind the write position repeats recent output.
  auto copy_reference = [&]() -> bool {
    const auto room = static_cast<unsigned>(out_end - out);
    const unsigned n = ref_count < room ? ref_count : room;
    for (unsigned i = 0; i < n; ++i) {
      put(window[ref_pos]);
      ref_pos = (ref_pos + 1) & kWindowMask;
    }
    ref_count -= n;
    return ref_count == 0;
  };

  switch (resume_) {
    case Resume::kNone:
    case Resume::kFlag:
    case Resume::kPosition:
      // Nothing of the item was taken yet, so the loop top makes the same request again:
      // for a position the flag word was stored unshifted, and a flag word without bits
      // left stays so however often it is shifted.
      break;
    case Resume::kLengthByte:
      if (in == in_end) {
        stop = Resume::kLengthByte;
        goto out_of_input;
      }
      start_reference(fetch());
      if (!copy_reference()) {
        stop = Resume::kReference;
        goto suspend;
      }
      break;
    case Resume::kLiteral:
      if (out == out_end) {
        stop = Resume::kLiteral;
        goto suspend;
      }
      put(byte);
      break;
    case Resume::kReference:
      if (!copy_reference()) {
        stop = Resume::kReference;
        goto suspend;
      }
      break;
  }

  for (;;) {
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      if (in == in_end) {
        stop = Resume::kFlag;
        goto out_of_input;
      }
      flags = 0xFF00u | fetch();
    }
    if (in == in_end) {
      stop = Resume::kPosition;
      flags <<= 1;
      goto out_of_input;
    }
    byte = fetch();
    if (flags & 1) {
      if (out == out_end) {
        stop = Resume::kLiteral;
        goto suspend;
      }
      put(byte);
      continue;
    }
    if (in == in_end) {
      stop = Resume::kLengthByte;
      goto out_of_input;
    }
    start_reference(fetch());
    if (!copy_reference()) {
      stop = Resume::kReference;
      goto suspend;
    }
  }

out_of_input:
  // Member used up: the member is over and nothing is left to resume.
  if (static_cast<uint32_t>(in - s.next_in) == s.member_remaining) {
    stop = Resume::kNone;
    result = kDecoderStreamEnd;
  }
suspend : {
  const auto consumed = static_cast<uint16_t>(in - s.next_in);
  const auto produced = static_cast<uint16_t>(out - s.next_out);
  s.next_in = in;
  s.avail_in = static_cast<uint16_t>(s.avail_in - consumed);
  s.member_remaining -= consumed;
  s.total_in += consumed;
  s.next_out = out;
  s.avail_out = static_cast<uint16_t>(s.avail_out - produced);
  s.total_out += produced;
}
  write_pos_ = static_cast<uint16_t>(write_pos);
  flags_ = flags;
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
