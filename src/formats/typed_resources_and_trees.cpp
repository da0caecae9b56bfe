// Directories that carry more than a flat list of names: typed resources whose type gives
// the extension (LFD), a stream of records that open and close directories (DSA4), and a
// table of entries in which a directory names the range of its children (MONORES).
// Everything is stored.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// ---- LFD ----

struct LfdType {
  std::string_view type;  // compared as a whole, case and all
  bool music;             // cut so that the file begins with its MIDI header
  std::string_view extension;
};
constexpr LfdType kLfdTypeTable[] = {
    {"GMID", true, "MID"},  {"VOIC", false, "VOC"}, {"ANIM", false, "ANI"}, {"TEXT", false, "TXT"},
    {"DELT", false, "DLT"}, {"ADLB", true, "MI1"},  {"PLTT", false, "PLT"}, {"MTRX", false, "MTX"},
    {"RLND", true, "MI2"},  {"FILM", false, "FLM"}, {"FONT", false, "FNT"},
};
constexpr LfdType kLfdOtherType = {"", false, "DAT"};

const LfdType& lfd_type(const uint8_t* type) {
  for (const LfdType& row : kLfdTypeTable) {
    if (std::memcmp(type, row.type.data(), 4) == 0) return row;
  }
  return kLfdOtherType;
}

constexpr uint32_t kLfdResourceHeader = 16;
// A music resource's MIDI header is looked for at these data offsets; without it the data
// is taken from the first of them.
constexpr uint32_t kLfdMusicSearch = 80;
constexpr uint32_t kLfdMusicFirst = 16;
constexpr uint32_t kLfdMusicLast = 76;

// ---- DSA4 ----

// The directories opened so far, and the output name made of them and a file's name.
constexpr size_t kDsa4Path = kListMemorySize / 2;
constexpr size_t kDsa4Depth = 256;

bool has_tag(const uint8_t* record, std::string_view tag) {
  return std::memcmp(record, tag.data(), 4) == 0;
}

// ---- MONORES ----

constexpr uint32_t kMonoresEntry = 32;
constexpr size_t kMonoresPath = 128;

struct MonoresTree {
  uint64_t table;
  // A tree visits each entry once; entries named again and again could keep a walk of 16
  // levels going for ever, so no walk visits more entries than the container can hold.
  uint64_t visits_left;
};

void monores_level(Run& run, MonoresTree& tree, uint32_t first, uint32_t count, uint8_t* end) {
  uint8_t* path = run.list_memory.data();
  for (uint32_t k = first; k < first + count; ++k) {
    const uint8_t* entry =
        read_strict_at(run, tree.table + uint64_t{kMonoresEntry} * k, kMonoresEntry);
    if (tree.visits_left == 0) too_many_files();
    --tree.visits_left;
    // A name that fills its field is taken whole.
    uint8_t name[17];
    std::memcpy(name, entry + 16, 16);
    name[16] = 0;
    if (le32(entry + 12) != 0) {
      uint32_t children = le16(entry + 4);
      uint32_t child_count = le16(entry + 8);
      uint8_t* inner = append_directory(run, name, end);
      monores_level(run, tree, children, child_count, inner);
      leave_directory(run);
      *end = 0;
      continue;
    }
    uint32_t offset = le32(entry + 4);
    uint32_t size = le32(entry + 8);
    // The create rewrites the name it is given (a leading separator goes), and the path
    // must stay as built for the entries that follow: it gets a copy.
    uint8_t* output = path + kListMemorySize / 2;
    size_t prefix = static_cast<size_t>(end - path);
    std::memcpy(output, path, prefix);
    std::memcpy(output + prefix, name, 17);
    if (create_output(run, output, kMonoresPath)) copy_to_output(run, size, offset);
  }
}

}  // namespace

void LFD(Run& run) {
  const uint8_t* h = probe_header(run, 16);
  compare_signature(run, "RMAPresource");
  format_recognised(run);
  // Only the low 16 bits of the directory's length count, for its entries and its end.
  uint16_t directory = le16(h + 12);
  uint64_t data = 16 + uint64_t{directory};
  for (uint32_t i = 0; i < directory / 16u; ++i) {
    const uint8_t* entry = read_strict_at(run, 16 + 16 * uint64_t{i}, 16);
    const LfdType& type = lfd_type(entry);
    uint32_t size = le32(entry + 12);
    // The whole stored name (up to 8 characters) with the type's extension.
    uint8_t name[13];
    size_t length = strnlen(reinterpret_cast<const char*>(entry + 4), 8);
    std::memcpy(name, entry + 4, length);
    name[length] = '.';
    std::memcpy(name + length + 1, type.extension.data(), 3);
    name[length + 4] = 0;
    bool created = create_output(run, name, length + 4);
    data += kLfdResourceHeader;
    uint32_t cut = 0;
    if (type.music) {
      // Read whether or not the file was created: a resource too short for it ends the run.
      const uint8_t* bytes = read_strict_at(run, data, kLfdMusicSearch);
      cut = kLfdMusicFirst;
      for (uint32_t at = kLfdMusicFirst; at <= kLfdMusicLast; ++at) {
        if (std::memcmp(bytes + at, "MThd", 4) == 0) {
          cut = at;
          break;
        }
      }
    }
    // A resource shorter than its cut gives a size that wraps; the copy then runs to the
    // end of the container.
    if (created) copy_from_sum(run, size - cut, data + cut);
    data += size;
  }
}

void DSA4(Run& run) {
  const uint8_t* h = probe_header(run, 12);
  compare_signature(run, "0KPN");
  uint32_t block = le32(h + 8);
  // A data block that the container does not hold whole is not this format's.
  if (read_lenient_at(run, block, 8).count != 8) format_mismatch();
  compare_signature(run, "ATAD");
  format_recognised(run);
  uint32_t remaining = le32(run.io_buffer.data() + 4);
  uint64_t base = uint64_t{block} + 8;

  uint8_t* path = run.list_memory.data();
  uint8_t* output = path + kDsa4Path;
  size_t length = 0;
  std::array<uint16_t, kDsa4Depth> opened{};
  size_t depth = 0;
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
      // A close without an open directory leaves the path empty.
      if (depth > 0) length = opened[--depth];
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
      if (depth == kDsa4Depth || length + name_length + 1 >= kDsa4Path) too_many_files();
      opened[depth++] = static_cast<uint16_t>(length);
      std::memcpy(path + length, name, name_length);
      length += name_length;
      path[length++] = '\\';
      continue;
    }
    uint32_t offset = le32(body);
    uint32_t size = le32(body + 4);
    if (length + name_length >= kDsa4Path) too_many_files();
    std::memcpy(output, path, length);
    std::memcpy(output + length, name, name_length);
    output[length + name_length] = 0;
    // The data block's length counts every file, created or not. Sizes that overshoot it
    // end the walk with the file that reaches it.
    remaining = size >= remaining ? 0 : remaining - size;
    if (create_output(run, output, length + name_length + 1)) {
      copy_from_sum(run, size, base + offset);
    }
  } while (remaining != 0);
}

void MONORES(Run& run) {
  const uint8_t* h = probe_header(run, 24);
  compare_signature(run, "\x26\x59\x41\x31");
  format_recognised(run);
  uint32_t first = le16(h + 4);
  uint32_t count = le16(h + 8);
  uint64_t table = le32(h + 16);
  int64_t size = seek_input_end(run);
  if (size < 0) read_error();
  uint64_t held = static_cast<uint64_t>(size) > table
                      ? (static_cast<uint64_t>(size) - table) / kMonoresEntry
                      : 0;
  MonoresTree tree = {.table = table, .visits_left = held};
  uint8_t* path = run.list_memory.data();
  *path = 0;
  monores_level(run, tree, first, count, path);
}

}  // namespace kestrax
