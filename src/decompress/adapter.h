// Copy modes for readers: stored, or through the active decoder (zlib or LZSS), and the
// temporary output into which a reader can decompress data to read it back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "io/copy.h"
#include "io/host.h"

namespace kestrax {

struct Run;
struct LzssInputTransform;

// The decoders and their stream record; complete only inside the decompression code.
struct Decompression;
struct DecompressionDeleter {
  void operator()(Decompression* d) const noexcept;
};

struct DecoderState {
  DecoderState() = default;
  DecoderState(const DecoderState&) = delete;
  DecoderState& operator=(const DecoderState&) = delete;
  // A temporary output that still exists goes with the run.
  ~DecoderState();

  // Made at the first initialisation and kept for the run, so neither the output buffer
  // nor the decoder memory is taken per file or per chunk.
  std::unique_ptr<Decompression, DecompressionDeleter> decompression;
  // The temporary output while it exists.
  std::optional<TempFile> temp_output;
};

enum class Decoder : uint8_t { none, zlib, lzss };

// Before each LZSS copy: the compressed size of the member, exactly the size then copied.
void set_member_size(Run& run, uint32_t size);
// A per-byte unscrambling of compressed LZSS bytes, kept until the decoder is released.
void set_lzss_input_transform(Run& run, LzssInputTransform transform);
// Whether LZSS copies go through a reader's transform, whose state lives in the reader.
bool lzss_input_transformed(const Run& run);
// Whether zlib streams are decoded by ISA-L's inflate where it can (the build chose it), and
// decoding every stream with zlib instead: the bytes and the verdicts are the same, which
// tests compare.
bool fast_inflate_built();
void inflate_with_zlib_only(Run& run, bool on);
// Gives back the active decoder's memory; afterwards no decoder is active, and no input
// transform is kept.
void release_decoder(Run& run);

// Makes a new temporary file the current output; returns its read handle, or nullptr if
// one exists already or the system refuses. It is removed when the run ends.
const File* open_temp_output(Run& run);
void discard_temp_output(Run& run);

void extract_init_zlib(Run& run);
void extract_init_lzss(Run& run);
bool decoder_active(const Run& run);
// Makes the decoder the active one unless it is already, so that what a reader set on it
// stays.
void use_decoder(Run& run, Decoder decoder);
// The chunk mode of decompressing copies through the active decoder.
ChunkMode decompressing_mode();

// The chunk processor of decompressing copies: decodes the chunk at the start of the
// IoBuffer and writes what it decodes; with no more bytes to follow it drains the decoder.
// False after a decompression error (reported, decoder released).
bool process_chunk(Run& run, uint16_t length, bool more);

}  // namespace kestrax
