// Containers that are not a single table: the Commandos directory tree, the chunk chains
// of F.E.A.R. 2 bundles with their separate name tables, and the Area 51 directory whose
// data lies in a companion file.
#include <array>
#include <cstring>
#include <string>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kCommandosEntry = 44;
constexpr uint32_t kCommandosNameWidth = 32;
constexpr uint8_t kCommandosFile = 0;
constexpr uint8_t kCommandosEnd = 0xFF;
constexpr int kCommandosLevels = 16;
constexpr size_t kPathLimit = 128;

// Names in the bundles' tables and Area 51's strings.
constexpr uint32_t kNameWidth = 260;

// Commandos: creates the file of the path being built and the name; the create takes the
// first 128 bytes of the whole. The create rewrites the name it is given, and a leading
// separator it takes away would shift the path that the next files of the directory share,
// so it works on a copy.
bool create_in_tree(Run& run, const uint8_t* name, size_t name_length, size_t path_length) {
  uint8_t* whole = run.list_memory.data() + kListMemorySize / 2;
  std::memcpy(whole, run.list_memory.data(), path_length);
  std::memcpy(whole + path_length, name, name_length);
  whole[path_length + name_length] = 0;
  return create_output(run, whole, kPathLimit);
}

uint64_t align4(uint64_t position) {
  return (position + 3) & ~uint64_t{3};
}

// Data behind the 4 GiB a 32-bit offset reaches lies past the end of any such container.
uint32_t data_offset(uint64_t position) {
  if (position > UINT32_MAX) premature_end();
  return static_cast<uint32_t>(position);
}

void read_bndl(Run& run, const uint8_t* h) {
  const uint32_t names = 24;
  const uint32_t count = le32(h + 20);
  if (count == 0) no_files_found();
  uint64_t chunk = uint64_t{names} + le32(h + 8);
  walk_items(run, count, [&](uint32_t, Item& item) {
    const uint8_t* head = read_strict_at(run, chunk, 20);
    const uint32_t name_at = le32(head);
    const uint32_t length = le32(head + 4);
    const uint32_t data = data_offset(chunk + 20);
    chunk += 8 + uint64_t{length};
    read_name_at(run, uint64_t{names} + name_at, kNameWidth);
    // A chunk shorter than its fixed part gives a size that wraps; the copy then ends at
    // the end of the container.
    item = {.name = run.io_buffer.data(),
            .name_width = kNameWidth,
            .offset = data,
            .size = length - 12};
    return true;
  });
}

void read_lvrs(Run& run, const uint8_t* h) {
  const uint32_t count = le32(h + 8);
  uint64_t chunk = 16 + uint64_t{le32(h + 12)};
  uint64_t name_at = 16;
  walk_items(run, count, [&](uint32_t, Item& item) {
    const uint32_t length = le32(read_strict_at(run, chunk, 4));
    const uint32_t data = data_offset(chunk + 4);
    chunk += 4 + uint64_t{length};
    NameRead name = read_name_at(run, name_at, kNameWidth);
    // The names lie one after another: a longer one leaves the next ones unknown.
    if (name.cut) objectionable();
    name_at = align4(name_at + name.length + 1);
    item = {.name = run.io_buffer.data(), .name_width = kNameWidth, .offset = data, .size = length};
    return true;
  });
}

// The companion of an Area 51 directory file: its name with everything behind the last
// dot replaced by "000". Only a dot of the file's own name counts, so that a directory's
// dot cannot make it name another file; directories keep their names and separators.
struct Companion {
  std::string name;
  bool had_dot;
};

Companion companion_of(std::string_view container) {
  size_t file = container.find_last_of('/');
  file = file == std::string_view::npos ? 0 : file + 1;
  const std::string own(container.substr(file));
  std::string prefix(own.size() + 1, '\0');
  uint8_t* start = reinterpret_cast<uint8_t*>(prefix.data());
  PathPrefix p = copy_path_prefix(reinterpret_cast<const uint8_t*>(own.c_str()), start, '.');
  if (p.empty) return {"000", false};
  prefix.resize(static_cast<size_t>(p.end - start));
  return {std::string(container.substr(0, file)) + prefix + "000", true};
}

}  // namespace

void CMD(Run& run) {
  // Nothing to check: the format is read only when its switch is given.
  format_recognised(run);
  // The path of the open directories, each followed by "\", lies whole in the first block
  // of the list memory: 16 levels of 32-byte names fit with room to spare.
  struct Parent {
    uint64_t position;
    size_t path_length;
  };
  std::array<Parent, kCommandosLevels> parents;
  int depth = 0;
  uint8_t* path = run.list_memory.data();
  size_t path_length = 0;
  // A tree reads each of its entries once. Lists shared by several subdirectories could
  // make the walk take exponentially long; cut it where the depth limit would have ended
  // a list that leads back to itself.
  uint64_t budget = (kCommandosLevels + 1) * (container_size(run) / kCommandosEntry + 1);
  uint64_t position = 0;
  while (true) {
    if (budget-- == 0) too_many_files();
    const uint8_t* entry = read_strict_at(run, position, kCommandosEntry);
    position += kCommandosEntry;
    const uint8_t kind = entry[32];
    const uint32_t size = le32(entry + 36);
    const uint32_t offset = le32(entry + 40);
    // A name that fills its field ends with it.
    const uint8_t* name = entry;
    const size_t name_length = strnlen(reinterpret_cast<const char*>(entry), kCommandosNameWidth);
    if (kind == kCommandosEnd) {
      if (depth == 0) return;
      --depth;
      position = parents[depth].position;
      path_length = parents[depth].path_length;
    } else if (kind == kCommandosFile) {
      if (create_in_tree(run, name, name_length, path_length)) copy_to_output(run, size, offset);
    } else {
      if (depth == kCommandosLevels) too_many_files();
      parents[depth++] = {position, path_length};
      std::memcpy(path + path_length, name, name_length);
      path_length += name_length;
      path[path_length++] = '\\';
      position = offset;
    }
  }
}

void F2BNDL(Run& run) {
  const uint8_t* h = probe_header(run, 24);
  const bool bndl = std::memcmp(h, "BNDL\x03\0\0\0", 8) == 0;
  if (!bndl) compare_signature(run, std::string_view("LVRS\x01\0\0\0", 8));
  format_recognised(run);
  if (bndl) {
    read_bndl(run, h);
  } else {
    read_lvrs(run, h);
  }
}

void A51(Run& run) {
  const uint8_t* h = probe_header(run, 56);
  compare_signature(run, std::string_view("SFDX\x03\0\0\0", 8));
  format_recognised(run);
  const uint32_t count = le32(h + 20);
  const uint32_t directory = le32(h + 36);
  const uint32_t strings = le32(h + 44);
  if (count == 0) return;

  const Companion companion = companion_of(run.input.container_name);
  if (!companion.had_dot) companion_missing(companion.name);
  run.input.companion = open_input(run, companion.name);
  if (!run.input.companion.is_open()) companion_missing(companion.name);

  uint8_t* name = run.list_memory.data();
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* entry = read_strict_at(run, directory + 24ull * k, 24);
    const uint32_t parts[3] = {le32(entry), le32(entry + 4), le32(entry + 12)};
    Item item{.name = name,
              .name_width = 3 * kNameWidth,
              .offset = le32(entry + 16),
              .size = le32(entry + 20)};
    // The three strings carry their own separators and dots.
    size_t length = 0;
    for (uint32_t part : parts) {
      length += read_name_at(run, uint64_t{strings} + part, kNameWidth, name + length).length;
    }
    run.input.current = &run.input.companion;
    extract_item(run, item);
    run.input.current = &run.input.container;
  }
}

}  // namespace kestrax
