// Messiah's DTA files: the data in the container, the directory in the index file of the
// same name with the extension IDX: entries of 128 bytes, each a name field of 120 bytes,
// the offset in the container and the size. Everything is stored.
#include <algorithm>
#include <string>

#include "core/run.h"
#include "formats/readers.h"
#include "io/companion_directory.h"

namespace kestrax {

namespace {

constexpr uint32_t kEntrySize = 128;
constexpr uint32_t kNameWidth = 120;

}  // namespace

void MESSIAH(Run& run) {
  format_recognised(run);
  // The index has the container's name with the extension IDX. Only "/" separates
  // directories in a name given on this system, so it stays as it is; a dot counts only in
  // the file's own name.
  const std::string& container = run.input.container_name;
  size_t dot = container.rfind('.');
  size_t directory_end = container.rfind('/');
  bool has_extension =
      dot != std::string::npos && (directory_end == std::string::npos || dot > directory_end);
  if (has_extension) {
    run.input.companion = open_input(run, container.substr(0, dot + 1) + "IDX");
  }
  if (!has_extension || !run.input.companion.is_open()) {
    run.out("Can't open IDX-file. Please don't rename the DTA-file.\r\n");
    return;
  }
  int64_t index_size = run.input.companion.size();
  if (index_size < 0) read_error();
  // Only whole entries count; bytes behind the last one are ignored.
  uint64_t count = static_cast<uint64_t>(index_size) / kEntrySize;
  walk_items(run, static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)),
             [&](uint32_t i, Item& item) {
               ReadingCompanion directory(run);
               uint8_t* entry = read_strict_at(run, kEntrySize * uint64_t{i}, kEntrySize);
               item = {.name = entry,
                       .name_width = kNameWidth,
                       .offset = le32(entry + 120),
                       .size = le32(entry + 124),
                       .method = Method::stored()};
               return true;
             });
  run.input.companion.close();
}

}  // namespace kestrax
