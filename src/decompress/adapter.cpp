#include "decompress/adapter.h"

#define ZLIB_CONST
#include <zlib.h>
#ifndef KESTRAX_ISAL
#define KESTRAX_ISAL 0
#endif
#if KESTRAX_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <array>
#include <new>

#include "core/run.h"
#include "decompress/lzss.h"
#include "decompress/stream.h"

namespace kestrax {

constexpr uint16_t kOutputSize = 8000;
// What one step may decode into the output block.
constexpr uint16_t kStepOutput = 32768;

// Which inflate decodes the zlib stream now being copied. ISA-L, much faster, takes the
// streams whose header zlib accepts without a dictionary; zlib takes every other stream, so
// that a header it refuses, or a preset dictionary, gets its own verdict.
enum class Inflater : uint8_t { undecided, zlib, isal };

struct Decompression {
  Decoder active = Decoder::none;
  DecompressionStream stream;
  z_stream zlib{};
  LzssDecoder lzss;
  std::array<uint8_t, kOutputSize> output;
  Inflater inflater = Inflater::undecided;
  bool zlib_only = false;
#if KESTRAX_ISAL
  inflate_state isal;
#endif
};

namespace {

Decompression& decompression(Run& run) {
  if (!run.decoder.decompression) {
    run.decoder.decompression.reset(new (std::nothrow) Decompression);
    if (!run.decoder.decompression) decoder_unavailable();
  }
  return *run.decoder.decompression;
}

void release(Decompression& d) {
  if (d.active == Decoder::zlib) inflateEnd(&d.zlib);
  if (d.active == Decoder::lzss) d.lzss.release();
  d.active = Decoder::none;
}

// zlib works on its own stream object; the run's record mirrors it around each call.
int zlib_step(Decompression& d) {
  DecompressionStream& s = d.stream;
  z_stream& z = d.zlib;
  z.next_in = s.next_in;
  z.avail_in = s.avail_in;
  z.next_out = s.next_out;
  z.avail_out = s.avail_out;
  int result = inflate(&z, Z_SYNC_FLUSH);
  s.total_in += s.avail_in - z.avail_in;
  s.total_out += s.avail_out - z.avail_out;
  s.next_in = z.next_in;
  s.avail_in = static_cast<uint16_t>(z.avail_in);
  s.next_out = z.next_out;
  s.avail_out = static_cast<uint16_t>(z.avail_out);
  return result;
}

#if KESTRAX_ISAL
// Two header bytes that zlib accepts and then decodes with its own 32 KiB window: deflate,
// a window of at most 32 KiB declared, no preset dictionary, a valid check.
bool usual_zlib_header(const uint8_t* p) {
  return (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && (p[1] & 0x20) == 0 &&
         (p[0] << 8 | p[1]) % 31 == 0;
}

int isal_step(Decompression& d) {
  DecompressionStream& s = d.stream;
  inflate_state& z = d.isal;
  z.next_in = const_cast<uint8_t*>(s.next_in);
  z.avail_in = s.avail_in;
  z.next_out = s.next_out;
  z.avail_out = s.avail_out;
  int result = isal_inflate(&z);
  s.total_in += s.avail_in - z.avail_in;
  s.total_out += s.avail_out - z.avail_out;
  s.next_in = z.next_in;
  s.avail_in = static_cast<uint16_t>(z.avail_in);
  s.next_out = z.next_out;
  s.avail_out = static_cast<uint16_t>(z.avail_out);
  // Every refusal of the data is zlib's data error; the end counts once the checksum
  // that follows the data matched.
  if (result != ISAL_DECOMP_OK) return Z_DATA_ERROR;
  return z.block_state == ISAL_BLOCK_FINISH ? Z_STREAM_END : Z_OK;
}
#endif

int inflate_step(Decompression& d) {
#if KESTRAX_ISAL
  DecompressionStream& s = d.stream;
  if (d.inflater == Inflater::undecided) {
    // A header split over two chunks is rare enough to leave to zlib.
    if (!d.zlib_only && s.avail_in >= 2 && usual_zlib_header(s.next_in)) {
      d.inflater = Inflater::isal;
      isal_inflate_reset(&d.isal);
      // The header is read here; ISA-L decodes the deflate data and checks the Adler-32
      // sum behind it.
      d.isal.crc_flag = ISAL_ZLIB_NO_HDR_VER;
      s.next_in += 2;
      s.avail_in = static_cast<uint16_t>(s.avail_in - 2);
      s.total_in += 2;
    } else {
      d.inflater = Inflater::zlib;
    }
  }
  if (d.inflater == Inflater::isal) return isal_step(d);
#endif
  d.inflater = Inflater::zlib;
  return zlib_step(d);
}

int step(Decompression& d) {
  if (d.active == Decoder::lzss) return d.lzss.step(d.stream);
  return inflate_step(d);
}

int reset(Decompression& d) {
  if (d.active == Decoder::lzss) return d.lzss.reset(d.stream);
  Inflater used = d.inflater;
  d.inflater = Inflater::undecided;
  return used == Inflater::zlib ? inflateReset(&d.zlib) : Z_OK;
}

bool decompress_chunk(Run& run, void*, uint16_t length, bool more) {
  return process_chunk(run, length, more);
}

}  // namespace

void DecompressionDeleter::operator()(Decompression* d) const noexcept {
  if (!d) return;
  release(*d);
  delete d;
}

DecoderState::~DecoderState() {
  if (temp_output) remove_temp_file(*temp_output);
}

void extract_init_zlib(Run& run) {
  Decompression& d = decompression(run);
  release(d);
  d.stream = {};
  d.zlib = z_stream{};  // no memory functions of our own: the library's defaults
  if (inflateInit(&d.zlib) != Z_OK) decoder_unavailable();
  d.inflater = Inflater::undecided;
#if KESTRAX_ISAL
  isal_inflate_init(&d.isal);
#endif
  d.active = Decoder::zlib;
}

bool fast_inflate_built() {
  return KESTRAX_ISAL != 0;
}

void inflate_with_zlib_only(Run& run, bool on) {
  decompression(run).zlib_only = on;
}

void extract_init_lzss(Run& run) {
  Decompression& d = decompression(run);
  release(d);
  d.stream = {};
  if (d.lzss.init(d.stream) != kDecoderOk) decoder_unavailable();
  d.active = Decoder::lzss;
}

ChunkMode decompressing_mode() {
  return {{decompress_chunk, nullptr}, false};
}

bool decoder_active(const Run& run) {
  return run.decoder.decompression && run.decoder.decompression->active != Decoder::none;
}

void set_member_size(Run& run, uint32_t size) {
  decompression(run).stream.member_remaining = size;
}

void set_lzss_input_transform(Run& run, LzssInputTransform transform) {
  decompression(run).lzss.set_input_transform(transform);
}

bool lzss_input_transformed(const Run& run) {
  return run.decoder.decompression && run.decoder.decompression->lzss.input_transformed();
}

void release_decoder(Run& run) {
  if (!run.decoder.decompression) return;
  release(*run.decoder.decompression);
  // The transform's state belongs to the reader that set it.
  run.decoder.decompression->lzss.set_input_transform({});
}

void use_decoder(Run& run, Decoder decoder) {
  Decompression* d = run.decoder.decompression.get();
  if (decoder == Decoder::none || (d && d->active == decoder)) return;
  // The member size may be set for this copy already; the initialisation must not lose it.
  uint32_t member = d ? d->stream.member_remaining : 0;
  if (decoder == Decoder::lzss) {
    extract_init_lzss(run);
  } else {
    extract_init_zlib(run);
  }
  run.decoder.decompression->stream.member_remaining = member;
}

bool process_chunk(Run& run, uint16_t length, bool more) {
  Decompression* d = run.decoder.decompression.get();
  if (!d || d->active == Decoder::none) {
    // A decompressing copy without a decoder has nothing to decode with.
    run.out(kDecompressionErrorText);
    return false;
  }
  // Decoded bytes collect in the run's output block and are written when it fills up and
  // when the copy ends; without the block every step's output is written at once.
  uint8_t* block = output_block(run);
  size_t& pending = run.output.pending;
  DecompressionStream& s = d->stream;
  s.next_in = run.io_buffer.data();
  s.avail_in = length;
  while (true) {
    uint8_t* into = d->output.data();
    uint16_t room = kOutputSize;
    if (block) {
      if (kOutputBlockSize - pending < kStepOutput) flush_output(run);
      into = block + pending;
      room = kStepOutput;
    }
    s.next_out = into;
    s.avail_out = room;
    uint16_t input_before = s.avail_in;
    int result = step(*d);
    // Everything decoded reaches the file before the result is judged.
    uint16_t decoded = static_cast<uint16_t>(room - s.avail_out);
    if (block) {
      pending += decoded;
    } else if (decoded != 0) {
      write_output(run, into, decoded);
    }
    if (result == kDecoderStreamEnd) {
      // Whatever of this chunk follows the end of the stream is not used.
      if (reset(*d) != kDecoderOk) {
        flush_output(run);
        decoder_unavailable();
      }
      return true;
    }
    // A step that neither takes input nor gives output would be repeated for ever: zlib
    // reports it itself, LZSS waits for input when its member is larger than the copy.
    bool stuck = decoded == 0 && s.avail_in == input_before;
    if (result != kDecoderOk || stuck) {
      flush_output(run);
      run.out(kDecompressionErrorText);
      release(*d);
      return false;
    }
    if (s.avail_in > 0) continue;  // the output buffer was full
    if (more) return true;
    // The last chunk: drain the decoder until the stream ends or it fails.
  }
}

const File* open_temp_output(Run& run) {
  if (run.decoder.temp_output) return nullptr;
  std::optional<TempFile> temp = make_temp_file(run.output.directory);
  if (!temp) return nullptr;
  // The copy closes its output at the end; the kept handle must stay open for reading.
  File duplicate = temp->file.duplicate();
  if (!duplicate.is_open()) {
    remove_temp_file(*temp);
    return nullptr;
  }
  run.output.file = std::move(duplicate);
  run.output.passed_over = false;
  run.decoder.temp_output = std::move(temp);
  return &run.decoder.temp_output->file;
}

void discard_temp_output(Run& run) {
  if (!run.decoder.temp_output) return;
  // Reads must not go on through a handle that is gone.
  if (run.input.current == &run.decoder.temp_output->file) {
    run.input.current = &run.input.container;
  }
  remove_temp_file(*run.decoder.temp_output);
  run.decoder.temp_output.reset();
}

}  // namespace kestrax
