// Wolfenstein 2's MPK and SPK files:
//
//   the signature 300 (32 bits)
//   blocks, each a head of 12 bytes (a tag of 4, 4 bytes, the packed size) and one zlib
//   stream of that size
//
// A block decodes to a small directory and its files: the count, name records (a
// zero-terminated name, the decoded size A and the stored size B), then the entries at
// multiples of 4; an entry whose sizes differ is one zlib stream. The tag gives the
// extension of the files' names. Each block is decoded into the temporary output and its
// files are read from there.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"
#include "io/decoded_block.h"

namespace kestrax {

namespace {

constexpr uint32_t kWolf2Signature = 300;
constexpr uint32_t kWolf2BlockHead = 12;
// A name record is a name of at most 259 bytes, its zero byte and the values A and B.
constexpr uint32_t kWolf2NameWindow = 268;
constexpr uint32_t kWolf2NameFields = 8;

struct Wolf2Tag {
  std::string_view tag;  // the block tag's bytes in container order
  std::string_view extension;
};
constexpr Wolf2Tag kWolf2Tags[] = {
    {"ODIV", "bik"},   {"RTXT", "dds"},   {"SDNS", "mp3"},     {"LEKS", "_skel.hkx"},
    {"XFGS", "GFX"},   {"CORP", "procb"}, {"FBBP", "MD5RBin"}, {"LDOM", "md5r"},
    {"SXKH", "hkx"},   {"RXKH", "hkx"},   {"AXKH", "hkx"},     {"STNE", "entities"},
    {"LCED", "decls"}, {"IARB", "brain"}, {"SSAA", "aas"},
};

// The entry's name, a dot and the longest extension.
constexpr size_t kWolf2Name = kWolf2NameWindow + 1 + 9 + 1;

const Wolf2Tag* wolf2_tag(const uint8_t* head) {
  for (const Wolf2Tag& t : kWolf2Tags) {
    if (std::memcmp(head, t.tag.data(), 4) == 0) return &t;
  }
  return nullptr;
}

uint64_t align4(uint64_t position) {
  return (position + 3) & ~uint64_t{3};
}

// The entries of one decompressed block, read back from the temporary output. Their data
// follows the name records, each entry at a multiple of 4.
void wolf2_entries(Run& run, const File* block, std::string_view extension) {
  run.input.current = block;
  uint32_t count = le32(read_strict_at(run, 0, 4));
  uint64_t position = 4;
  for (uint32_t i = 0; i < count; ++i) {
    position += read_terminated_entry(run, position, kWolf2NameWindow, kWolf2NameFields) + 1 +
                kWolf2NameFields;
  }
  uint64_t data = align4(position);
  position = 4;
  std::array<uint8_t, kWolf2Name> name;
  for (uint32_t i = 0; i < count; ++i) {
    size_t length = read_terminated_entry(run, position, kWolf2NameWindow, kWolf2NameFields);
    position += length + 1 + kWolf2NameFields;
    const uint8_t* entry = run.io_buffer.data();
    uint32_t a = le32(entry + length + 1);
    uint32_t b = le32(entry + length + 5);
    size_t total = concat_texts(
        name.data(),
        {std::string_view(reinterpret_cast<const char*>(entry), length), ".", extension});
    Piece piece = method_piece(data, std::min(a, b), a == b ? Method::stored() : Method::zlib());
    piece.source = block;
    data = align4(data + piece.size);
    if (create_output(run, name.data(), total + 1)) copy_to_output(run, piece);
  }
}

}  // namespace

void WOLF2(Run& run) {
  const uint8_t* header = probe_header(run, 4);
  if (le32(header) != kWolf2Signature) format_mismatch();
  int64_t end = seek_input_end(run);
  uint64_t size = end < 0 ? 0 : static_cast<uint64_t>(end);
  bool recognised = false;
  uint64_t position = 4;
  while (position < size) {
    ReadResult read = read_lenient_at(run, position, kWolf2BlockHead);
    const Wolf2Tag* tag = read.count == kWolf2BlockHead ? wolf2_tag(run.io_buffer.data()) : nullptr;
    // A first block that is not one of this format's makes the container another's; a later
    // one, once files are made, ends the run.
    if (!tag) {
      if (recognised) not_recognized();
      format_mismatch();
    }
    if (!recognised) {
      format_recognised(run);
      recognised = true;
    }
    uint32_t packed = le32(run.io_buffer.data() + 8);
    uint64_t data = position + kWolf2BlockHead;
    position = data + packed;
    const File* block = decode_block(run, method_piece(data, packed, Method::zlib()));
    if (!block) continue;
    wolf2_entries(run, block, tag->extension);
    run.input.current = &run.input.container;
    discard_temp_output(run);
  }
  // A container of no blocks is one of this format without files.
  if (!recognised) format_recognised(run);
}

}  // namespace kestrax
