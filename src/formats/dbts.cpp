// ATD files of Die By The Sword: the count, 88-byte entries of offset, size and name, then
// the files, each followed by CR LF. Reader and writer.
#include <cstring>
#include <string>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"
#include "io/console.h"

namespace kestrax {

namespace {

constexpr uint32_t kAtdEntry = 88;
constexpr uint32_t kAtdNameWidth = 80;

}  // namespace

void DBTS(Run& run) {
  // Every stored file is followed by CR LF, so the container ends with them.
  if (seek_input_from_end(run, -2) < 0 || read_lenient(run, 2).count != 2) format_mismatch();
  compare_signature(run, "\r\n");
  format_recognised(run);
  uint32_t count = le32(read_strict_at(run, 0, 4));
  walk_fixed_entries(run, {.start = 4,
                           .count = count,
                           .entry_size = kAtdEntry,
                           .name_at = 8,
                           .name_width = kAtdNameWidth,
                           .offset_at = 0,
                           .size_at = 4,
                           .method = Method::stored()});
}

namespace writer {

void DBTS(Run& run) {
  uint32_t count = collect_long_names(run);
  if (count == 0) no_files_found();
  // A name longer than its field would come back under another name; such a container is
  // not made at all.
  const uint8_t* list = run.creation.list.data();
  uint64_t end = 4 + uint64_t{kAtdEntry} * count;
  for (uint32_t i = 0, at = 0; i < count; ++i) {
    size_t length = std::strlen(reinterpret_cast<const char*>(list + at));
    if (length > kAtdNameWidth) cannot_create();
    end += le32(list + at + length + 1) + 2;
    at += static_cast<uint32_t>(length) + 5;
  }
  check_container_size(end);
  create_container(run);
  uint8_t header[4];
  put_le32(header, count);
  write_output(run, header, sizeof header);
  console_newline(run);
  uint32_t data = 4 + kAtdEntry * count;
  std::string echo;
  for (uint32_t i = 0, at = 0; i < count; ++i) {
    std::string_view name(reinterpret_cast<const char*>(list + at));
    uint32_t size = le32(list + at + name.size() + 1);
    at += static_cast<uint32_t>(name.size()) + 5;
    uint8_t entry[kAtdEntry] = {};
    put_le32(entry, data);
    put_le32(entry + 4, size);
    std::memcpy(entry + 8, name.data(), name.size());
    echo.assign(name);
    echo += ' ';
    console_name(run, echo);
    seek_output(run, 4 + kAtdEntry * i);
    write_output(run, entry, sizeof entry);
    File source = open_listed_file(run, name);
    seek_output(run, data);
    copy_from_file(run, source, size);
    write_output(run, "\r\n", 2);
    data += size + 2;
  }
}

}  // namespace writer

}  // namespace kestrax
