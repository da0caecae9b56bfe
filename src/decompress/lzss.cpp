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
constexpr unsigned kMaxMatch = 18;
constexpr uint8_t kSpace = 0x20;

// The history holds the window and room for the largest step behind it, plus a few bytes
// that copies of eight bytes at a time may run over.
constexpr size_t kStepRoom = 65536;
constexpr size_t kSlack = 32;
constexpr size_t kHistoryBytes = kLzssWindowSize + kStepRoom + kSlack;
// Where compressed bytes are unscrambled in bulk.
constexpr size_t kStageBytes = 8192;

// The distance back, 1..4096, of window position ref seen from ring position write_pos.
inline unsigned distance_back(unsigned write_pos, unsigned ref) {
  return ((write_pos - ref - 1) & kWindowMask) + 1;
}

}  // namespace

int LzssDecoder::init(DecompressionStream& s) {
  if (!history_) {
    history_.reset(new (std::nothrow) uint8_t[kHistoryBytes + kStageBytes]);
    if (!history_) return kDecoderNoMemory;
  }
  // Before the first byte the whole window is spaces.
  std::memset(history_.get(), kSpace, kLzssWindowSize);
  next_ = kLzssWindowSize;
  write_pos_ = kStartWritePos;
  flags_ = 0;
  ref_distance_ = 1;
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
  history_.reset();
  resume_ = Resume::kNone;
}

int LzssDecoder::step(DecompressionStream& s) {
  // Chosen once per step so the common case pays nothing per byte for the transform.
  if (!transform_.fn) return run<false>(s);
  if (transform_.span) {
    // Bytes that the step is certain to take (each one yields at most 9 output bytes, and a
    // reference begun before at most 18 more) are unscrambled in one call and decoded
    // without the transform; the rest goes byte by byte.
    uint8_t* const stage = history_.get() + kHistoryBytes;
    constexpr uint32_t kWorthIt = 64;
    while (true) {
      const uint32_t available = std::min<uint32_t>(s.avail_in, s.member_remaining);
      if (s.avail_out < kMaxMatch + 9 * kWorthIt || available < kWorthIt) break;
      const uint32_t n = std::min<uint32_t>(
          {available, (s.avail_out - kMaxMatch) / 9, static_cast<uint32_t>(kStageBytes)});
      transform_.span(transform_.ctx, s.next_in, stage, n);
      DecompressionStream view = s;
      view.next_in = stage;
      view.avail_in = static_cast<uint16_t>(n);
      view.member_remaining = UINT32_MAX;  // the member goes on behind the staged bytes
      run<false>(view);
      const uint32_t taken = n - view.avail_in;  // all of them
      s.next_in += taken;
      s.avail_in = static_cast<uint16_t>(s.avail_in - taken);
      s.member_remaining -= taken;
      s.total_in += taken;
      s.next_out = view.next_out;
      s.avail_out = view.avail_out;
      s.total_out = view.total_out;
    }
  }
  return run<true>(s);
}

// The decode loop with the decoder's state held in locals. A stop at any of the five
// points (three byte requests, two outputs) writes the state back and records the point.
// The next call first finishes the item it stopped in; from then on every item starts at
// the top of the loop. While an item's worst case fits (a flag byte and a reference of
// input, the longest reference of output), items go without a check per byte.
template <bool kTransform>
int LzssDecoder::run(DecompressionStream& s) {
  if (next_ + s.avail_out > kLzssWindowSize + kStepRoom) {
    std::memmove(history_.get(), history_.get() + next_ - kLzssWindowSize, kLzssWindowSize);
    next_ = kLzssWindowSize;
  }
  uint8_t* const base = history_.get() + next_;
  const LzssInputTransform transform = transform_;

  // A request fails when either the chunk or the member is used up, so one bound covers
  // both; which of the two it was is sorted out only when it happens.
  const uint8_t* in = s.next_in;
  const uint8_t* const in_end = in + std::min<uint32_t>(s.avail_in, s.member_remaining);
  uint8_t* out = base;
  uint8_t* const out_end = out + s.avail_out;

  unsigned flags = flags_;
  unsigned distance = ref_distance_;
  unsigned ref_count = ref_count_;
  uint8_t byte = pending_;
  Resume stop = Resume::kNone;
  int result = kDecoderOk;

  auto fetch = [&]() -> uint8_t {
    uint8_t b = *in++;
    if constexpr (kTransform) b = transform.fn(transform.ctx, b);
    return b;
  };
  // The ring position of the next output byte.
  auto write_pos = [&]() {
    return static_cast<unsigned>(write_pos_ + static_cast<unsigned>(out - base));
  };
  auto start_reference = [&](unsigned q) {
    distance = distance_back(write_pos(), byte | ((q & 0xF0u) << 4));
    ref_count = (q & 0x0Fu) + kMinMatch;
  };
  // Copies as much of the reference as the output space allows; false if bytes of it
  // remain. A reference closer than its length repeats what it has just copied.
  auto copy_reference = [&]() -> bool {
    const auto room = static_cast<unsigned>(out_end - out);
    const unsigned n = ref_count < room ? ref_count : room;
    const uint8_t* from = out - distance;
    for (unsigned i = 0; i < n; ++i) out[i] = from[i];
    out += n;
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
      *out++ = byte;
      break;
    case Resume::kReference:
      if (!copy_reference()) {
        stop = Resume::kReference;
        goto suspend;
      }
      break;
  }

  for (;;) {
    while (in_end - in >= 3 && out_end - out >= static_cast<std::ptrdiff_t>(kMaxMatch)) {
      flags >>= 1;
      if ((flags & 0x100) == 0) flags = 0xFF00u | fetch();
      byte = fetch();
      if (flags & 1) {
        *out++ = byte;
        continue;
      }
      const unsigned q = fetch();
      const unsigned d = distance_back(write_pos(), byte | ((q & 0xF0u) << 4));
      const unsigned length = (q & 0x0Fu) + kMinMatch;
      if (d >= 8) {
        // Eight bytes at a time, each piece from bytes already final; what runs past the
        // reference's end is overwritten by the next items.
        for (unsigned i = 0; i < length; i += 8) std::memcpy(out + i, out + i - d, 8);
      } else {
        const uint8_t* from = out - d;
        for (unsigned i = 0; i < length; ++i) out[i] = from[i];
      }
      out += length;
    }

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
      *out++ = byte;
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
  const auto produced = static_cast<uint16_t>(out - base);
  if (produced != 0) std::memcpy(s.next_out, base, produced);
  s.next_in = in;
  s.avail_in = static_cast<uint16_t>(s.avail_in - consumed);
  s.member_remaining -= consumed;
  s.total_in += consumed;
  s.next_out += produced;
  s.avail_out = static_cast<uint16_t>(s.avail_out - produced);
  s.total_out += produced;
  next_ += produced;
  write_pos_ = static_cast<uint16_t>((write_pos_ + produced) & kWindowMask);
}
  flags_ = flags;
  ref_distance_ = static_cast<uint16_t>(distance);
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
