// Starship Troopers SLAK files: a 44-byte head (the signature, the directory offset at
// 16, the entry count at 32); at the directory 40-byte records (name position, stored
// size at 16, offset at 24, method at 32: 1 is zlib), and behind them the table of
// zero-terminated names that the name positions count from.
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr std::string_view kSlakSignature{"SlackPackFile  \0", 16};
constexpr uint32_t kSlakRecord = 40;
constexpr uint32_t kSlakName = 260;
constexpr uint32_t kSlakZlib = 1;

}  // namespace

void SLAK(Run& run) {
  const uint8_t* header = probe_header(run, 44);
  compare_signature(run, kSlakSignature);
  format_recognised(run);
  uint32_t directory = le32(header + 16);
  uint32_t count = le32(header + 32);
  uint64_t names = uint64_t{directory} + uint64_t{kSlakRecord} * count;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    const uint8_t* record =
        read_strict_at(run, uint64_t{directory} + uint64_t{kSlakRecord} * i, kSlakRecord);
    uint32_t name_at = le32(record);
    item.size = le32(record + 16);
    item.offset = le32(record + 24);
    item.method = le32(record + 32) == kSlakZlib ? Method::zlib() : Method::stored();
    ReadResult read = read_lenient_at(run, names + name_at, kSlakName);
    uint8_t* name = run.io_buffer.data();
    // A name table that ends early ends the name there, not in earlier bytes of the buffer.
    name[read.count] = 0;
    uint32_t lead = 0;
    while (lead < read.count && (name[lead] == '\\' || name[lead] == '/')) ++lead;
    item.name = name + lead;
    item.name_width = kSlakName - lead;
    return true;
  });
}

}  // namespace kestrax
