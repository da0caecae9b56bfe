// Drakensang's NPK files: a stream of tagged records that open and close directories, and
// a data block the file records point into.
//
//   header: "0KPN", 4 bytes, the data block's offset X at 8; the records from 12
//   record: tag[4], body length B, B bytes of body
//           "_RID": name length (2), name: a directory begins
//           "ELIF": offset relative to X + 8, size, name length (2), name: a file
//           "DNED": no body: the directory ends
//   data block at X: "ATAD", the length of all files' data, the data
// Everything is stored.
#include <array>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr size_t kPathSize = 8000;
constexpr size_t kDepth = 256;

bool has_tag(const uint8_t* record, std::string_view tag) {
  return std::memcmp(record, tag.data(), 4) == 0;
}

// The directories opened so far, and the output name made of them and a file's name.
struct Dsa4Tree {
  std::array<uint8_t, kPathSize> path;
  size_t length = 0;
  std::array<uint16_t, kDepth> opened{};  // the path's length before each open directory
  size_t depth = 0;
  std::array<uint8_t, kPathSize> output;

  void open(const uint8_t* name, uint32_t name_length) {
    if (depth == kDepth || length + name_length + 1 >= kPathSize) too_many_files();
    opened[depth++] = static_cast<uint16_t>(length);
    std::memcpy(path.data() + length, name, name_length);
    length += name_length;
    path[length++] = '\\';
  }
  // A close without an open directory leaves the path empty.
  void close() {
    if (depth > 0) length = opened[--depth];
  }
  bool create(Run& run, const uint8_t* name, uint32_t name_length) {
    if (length + name_length >= kPathSize) too_many_files();
    std::memcpy(output.data(), path.data(), length);
    std::memcpy(output.data() + length, name, name_length);
    output[length + name_length] = 0;
    return create_output(run, output.data(), length + name_length + 1);
  }
};

}  // namespace

void DSA4(Run& run) {
  const uint8_t* header = probe_header(run, 12);
  compare_signature(run, "0KPN");
  uint32_t block = le32(header + 8);
  // A data block that the container does not hold whole is not this format's.
  if (read_lenient_at(run, block, 8).count != 8) format_mismatch();
  compare_signature(run, "ATAD");
  format_recognised(run);
  uint32_t remaining = le32(run.io_buffer.data() + 4);
  uint64_t base = uint64_t{block} + 8;

  Dsa4Tree tree;
  uint64_t record = 12;
  do {
    const uint8_t* head = read_strict_at(run, record, 8);
    bool closes = has_tag(head, "DNED");
    bool opens = has_tag(head, "_RID");
    bool file = has_tag(head, "ELIF");
    uint32_t body_length = le32(head + 4);
    const uint8_t* body = body_length == 0 ? nullptr : read_strict_at(run, record + 8, body_length);
    record += 8 + uint64_t{body_length};
    if (closes) {
      tree.close();
      continue;
    }
    if (body_length == 0 || !(opens || file)) objectionable();
    // A name that runs past its record's body is no name of this record.
    uint32_t fixed = opens ? 2 : 10;
    if (body_length < fixed) objectionable();
    uint32_t name_length = le16(body + fixed - 2);
    if (name_length > body_length - fixed) objectionable();
    const uint8_t* name = body + fixed;
    if (opens) {
      tree.open(name, name_length);
      continue;
    }
    uint32_t offset = le32(body);
    uint32_t size = le32(body + 4);
    // The data block's length counts every file, created or not. Sizes that overshoot it
    // end the walk with the file that reaches it.
    remaining = size >= remaining ? 0 : remaining - size;
    if (tree.create(run, name, name_length)) {
      copy_to_output(run, stored_piece(base + offset, size));
    }
  } while (remaining != 0);
}

}  // namespace kestrax
