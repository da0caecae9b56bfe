// PKR: "PKR3" and the directory's offset. There: 4, the number of directory records and of
// file records; the directory records (a name field, the first file record's index and the
// count of files); then the file records (a name field, 4 bytes, the compression type, the
// offset, 4 bytes, the size). All name fields have the width that the container's size
// leaves for them; a file's path is its directory's name and its own joined.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "formats/readers.h"
#include "io/name_bytes.h"

namespace kestrax {

namespace {

constexpr uint32_t kPkrBzip2 = 1;
constexpr uint32_t kPkrWavPack = 2;
constexpr uint32_t kPkrAsStored = 0xFFFFFFFE;
constexpr size_t kPkrNameWidth = 260;

// The output name: the joined directory and file name, marked by the compression the file
// is left in, and cut to the width the create service is given.
size_t pkr_output_name(const uint8_t* joined, size_t length, uint32_t type, uint8_t* out) {
  std::string_view suffix = ".KNU";
  if (type == kPkrAsStored) {
    suffix = "";
  } else if (type == kPkrBzip2) {
    suffix = ".bz2";
  } else if (type == kPkrWavPack && has_extension(joined, length, "wav")) {
    // x.wav becomes x.wv: the "a" gives way to the "v".
    length -= 2;
    suffix = "v";
  } else if (type == kPkrWavPack) {
    suffix = ".wv";
  }
  size_t n = std::min(length, kPkrNameWidth);
  std::memcpy(out, joined, n);
  size_t s = std::min(suffix.size(), kPkrNameWidth - n);
  std::memcpy(out + n, suffix.data(), s);
  out[n + s] = 0;
  return n + s;
}

}  // namespace

void PKR(Run& run) {
  const uint8_t* header = probe_header(run, 8);
  compare_signature(run, "PKR3");
  const uint32_t directory = le32(header + 4);
  if (read_lenient_at(run, directory, 12).count != 12) format_mismatch();
  const uint8_t* directory_head = run.io_buffer.data();
  if (le32(directory_head) != 4) format_mismatch();
  const uint32_t directories = le32(directory_head + 4);
  const uint32_t files = le32(directory_head + 8);
  format_recognised(run);

  // The name fields' width is what the container's size leaves for them.
  const uint64_t records = uint64_t{directory} + 12;
  const uint64_t names_of = uint64_t{directories} + files;
  if (names_of == 0) return;
  int64_t container_size = seek_input_end(run);
  if (container_size < 0) read_error();
  int64_t name_bytes = container_size - static_cast<int64_t>(records) - 8 * int64_t{directories} -
                       20 * int64_t{files};
  if (name_bytes < 0) premature_end();
  const uint64_t width = static_cast<uint64_t>(name_bytes) / names_of;
  // Records that do not fit the IoBuffer have no names of any use.
  if (width + 20 > kIoBufferSize) objectionable();
  const uint32_t name_width = static_cast<uint32_t>(width);
  const uint64_t file_records = records + uint64_t{name_width + 8} * directories;

  // Directory name and file name joined (each at most a field wide); the create service
  // gets the output name apart, since it rewrites the name it is given.
  std::vector<uint8_t> joined(2 * size_t{name_width} + 1);
  std::array<uint8_t, kPkrNameWidth + 1> name;
  uint64_t walked = 0;
  for (uint32_t i = 0; i < directories; ++i) {
    // A directory record is read with as many bytes as a file record, though it is 12
    // shorter: behind the last one, with no file records, the container may end.
    ReadResult read = read_lenient_at(run, records + uint64_t{name_width + 8} * i, name_width + 20);
    if (read.count < name_width + 8) premature_end();
    const uint8_t* record = run.io_buffer.data();
    const size_t prefix = stored_name_length(record, name_width);
    std::memcpy(joined.data(), record, prefix);
    const uint32_t first = le32(record + name_width);
    const uint32_t count = le32(record + name_width + 4);
    for (uint32_t j = 0; j < count; ++j) {
      const uint8_t* file = read_strict_at(
          run, file_records + (uint64_t{first} + j) * (name_width + 20), name_width + 20);
      // Each file record belongs to one directory: a walk that takes more records than
      // there are shares them among directories, and would go over the table again and
      // again.
      if (++walked > files) objectionable();
      size_t file_name = stored_name_length(file, name_width);
      std::memcpy(joined.data() + prefix, file, file_name);
      pkr_output_name(joined.data(), prefix + file_name, le32(file + name_width + 4), name.data());
      const uint32_t offset = le32(file + name_width + 8);
      const uint32_t size = le32(file + name_width + 16);
      // Stored as they are, compressed or not.
      if (create_output(run, name.data(), kPkrNameWidth)) {
        copy_to_output(run, stored_piece(offset, size));
      }
    }
  }
}

}  // namespace kestrax
