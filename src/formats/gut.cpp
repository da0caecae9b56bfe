// GUT: a text of up to 503 bytes ended by an end-of-text mark (0x1A) that begins the
// 8-byte signature; 8 bytes behind the mark the entry count; 44 bytes behind the mark the
// directory, whose start is also the base of the data offsets. Entries of 20 fixed bytes
// (the name's length, the file's size and offset, and whether it is stored complemented)
// and the name, stored complemented.
#include <cstring>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "decompress/xor_bytes.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kGutHeaderWindow = 512;
constexpr uint32_t kGutLastMark = 503;
constexpr std::string_view kGutSignature("\x1A\xFA\x31\xC1\xDE\xED\x42\x13", 8);
constexpr uint32_t kGutDirectory = 44;
constexpr uint32_t kGutFixed = 20;

}  // namespace

void GUT(Run& run) {
  const uint8_t* header = probe_header(run, kGutHeaderWindow);
  // Only the first end-of-text mark is looked at.
  const void* mark = std::memchr(header, 0x1A, kGutHeaderWindow);
  if (!mark) format_mismatch();
  const uint32_t mark_at = static_cast<uint32_t>(static_cast<const uint8_t*>(mark) - header);
  if (mark_at > kGutLastMark) format_mismatch();
  compare_signature(run, kGutSignature, mark_at);
  format_recognised(run);
  const uint32_t count = le32(read_strict_at(run, mark_at + 8, 4));
  const uint32_t base = mark_at + kGutDirectory;
  const Method complemented = Method::make<XorBytes>(uint8_t{0xFF}, "gut-complement");
  // As a counted field: a name longer than this is a container ended early.
  std::vector<uint8_t> name(kCountedNameLimit);
  uint64_t position = base;
  walk_items(run, count, [&](uint32_t, Item& item) {
    const uint8_t* fixed = read_strict_at(run, position, kGutFixed);
    const uint32_t length = le32(fixed);
    const uint32_t size = le32(fixed + 4);
    const uint32_t offset = le32(fixed + 8);
    const bool is_complemented = le32(fixed + 12) != 0;
    if (length >= name.size()) premature_end();
    read_into(run, name.data(), length, true);
    for (uint32_t j = 0; j < length; ++j) name[j] = static_cast<uint8_t>(~name[j]);
    name[length] = 0;
    position += kGutFixed + uint64_t{length};
    item = {.name = name.data(),
            .name_width = length,
            .offset = uint64_t{base} + offset,
            .size = size,
            .method = is_complemented ? complemented : Method::stored()};
    return true;
  });
}

}  // namespace kestrax
