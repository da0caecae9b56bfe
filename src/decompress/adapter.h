// Copy modes for readers: stored, or through the active decoder (zlib or LZSS), and the
// temporary output into which a reader can decompress data to read it back.
#pragma once

#include <cstdint>

namespace kestrax {

struct Run;
class File;
struct LzssInputTransform;

// Once per container, after the signature matched: the decoder for decompressing copies.
void init_zlib(Run& run);
void init_lzss(Run& run);
// Before each copy: decompress it through the active decoder (select_stored: copy it as is).
void select_decompress(Run& run);
// Before each LZSS copy: the compressed size of the member, exactly the size then copied.
void set_member_size(Run& run, uint32_t size);
// A per-byte unscrambling of compressed LZSS bytes, kept for the rest of the run.
void set_lzss_input_transform(Run& run, LzssInputTransform transform);
// Gives back the active decoder's memory; afterwards no decoder is active.
void release_decoder(Run& run);

// Makes a new temporary file the current output; returns its read handle, or nullptr if
// one exists already or the system refuses. It is removed when the run ends.
const File* open_temp_output(Run& run);
void discard_temp_output(Run& run);

// The extracting versions behind the services of the same names.
void extract_init_zlib(Run& run);
void extract_init_lzss(Run& run);
void extract_select_decompress(Run& run);
bool decoder_active(const Run& run);
// VIEW still runs copies into the temporary output: they need the decoder the reader asked
// for, which VIEW otherwise leaves alone.
void prepare_view_copy_decoder(Run& run);

// The chunk processor of decompressing copies: decodes the chunk at the start of the
// IoBuffer and writes what it decodes; with no more bytes to follow it drains the decoder.
// False after a decompression error (reported, decoder released).
bool process_chunk(Run& run, uint16_t length, bool more);

}  // namespace kestrax
