// The C interface over the index: an open archive owns its index, its container handle and
// its cache of decoded files.
#include "kestrax.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/messages.h"
#include "driver/format_registry.h"
#include "driver/index.h"
#include "io/names.h"

#ifndef KESTRAX_VERSION
#define KESTRAX_VERSION "0"
#endif

namespace {

using kestrax::DecodeResult;
using kestrax::File;
using kestrax::Index;
using kestrax::IndexedItem;
using kestrax::MethodKind;

// Decoded bytes kept in memory up to this many; further decoded files go to unnamed
// temporary files.
constexpr uint64_t kMemoryBudget = uint64_t{64} << 20;

thread_local std::string open_error;

// The message of a fatal end, as the program prints it.
std::string message_of(void (*fatal)()) {
  try {
    fatal();
  } catch (const kestrax::Fatal& f) {
    return f.message;
  }
  return {};
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// A decoded file: its bytes, and how its decoding ended.
struct Decoded {
  File file;
  uint64_t size = 0;
  DecodeResult result;
};

const char* method_name(const IndexedItem& item) {
  return item.pieces.empty() ? "stored" : kestrax::method_name(item.pieces.front().piece.method);
}

// A file read straight from its source: one stored piece.
bool is_plain(const IndexedItem& item) {
  return item.pieces.size() == 1 && item.pieces[0].piece.method.kind == MethodKind::stored;
}

}  // namespace

struct kx_archive {
  Index index;
  std::unordered_map<std::string, size_t> by_path;  // lower-cased path: its first entry
  std::vector<std::unique_ptr<Decoded>> decoded;    // per entry, once decoded
  uint64_t in_memory = 0;
  std::string error;

  int fail(int code, std::string message) {
    error = std::move(message);
    return code;
  }

  // The entry's decoded bytes, decoded at the first call.
  const Decoded& decode(size_t entry) {
    std::unique_ptr<Decoded>& slot = decoded[entry];
    if (slot) return *slot;
    auto made = std::make_unique<Decoded>();
    std::optional<uint64_t> size = index.items[entry].size();
    bool memory = size && in_memory + *size <= kMemoryBudget;
    made->file = kestrax::make_anonymous_file(memory);
    if (!made->file.is_open() && memory) made->file = kestrax::make_anonymous_file(false);
    if (!made->file.is_open()) {
      made->result = {4, message_of(kestrax::write_error)};
    } else {
      made->result = kestrax::decode_item(index, entry, made->file);
      int64_t end = made->file.size();
      made->size = end > 0 ? static_cast<uint64_t>(end) : 0;
      if (memory) in_memory += made->size;
    }
    slot = std::move(made);
    return *slot;
  }
};

extern "C" {

int kx_open(const char* path, const char* format, kx_archive** archive) {
  return kx_open_with_names(path, format, nullptr, archive);
}

int kx_open_with_names(const char* path, const char* format, const char* charset,
                       kx_archive** archive) {
  if (!archive) return 3;
  *archive = nullptr;
  open_error.clear();
  try {
    if (charset && !kestrax::NameConverter::known(charset)) {
      open_error = std::string(charset) + ": unknown character set";
      return 1;
    }
    int row = -1;
    if (format) {
      const auto& registry = kestrax::format_registry();
      for (int r = 0; r < kestrax::kFormatCount; ++r) {
        if (lowered(registry[r].switch_name) == lowered(format)) row = r;
      }
      if (row < 0) {
        open_error = message_of(kestrax::not_recognized);
        return 3;
      }
    }
    if (!path) {
      open_error = std::string(kestrax::kCantOpenText);
      return 4;
    }
    auto made = std::make_unique<kx_archive>();
    made->index = kestrax::index_container(path, row, charset ? charset : "");
    if (made->index.format < 0) {
      open_error = made->index.message;
      return made->index.exit_code != 0 ? made->index.exit_code : 3;
    }
    made->error = made->index.message;
    made->decoded.resize(made->index.items.size());
    for (size_t i = 0; i < made->index.items.size(); ++i) {
      made->by_path.emplace(lowered(made->index.items[i].path), i);
    }
    *archive = made.release();
    return 0;
  } catch (const std::bad_alloc&) {
    open_error = std::string(kestrax::kNotEnoughMemoryText);
    return 7;
  }
}

const char* kx_format(const kx_archive* archive) {
  if (!archive || archive->index.format < 0) return nullptr;
  // The registry's switch names are literals of static storage and end in a zero byte.
  return kestrax::format_registry()[archive->index.format].switch_name.data();
}

size_t kx_entry_count(const kx_archive* archive) {
  return archive ? archive->index.items.size() : 0;
}

int kx_entry_at(const kx_archive* archive, size_t index, kx_entry* entry) {
  if (!archive || !entry || index >= archive->index.items.size()) return 3;
  const IndexedItem& item = archive->index.items[index];
  entry->path = item.path.c_str();
  entry->stored_name = reinterpret_cast<const unsigned char*>(item.stored_name.data());
  entry->stored_name_length = item.stored_name.size();
  entry->offset = item.pieces.empty() ? 0 : item.pieces.front().piece.offset;
  entry->stored_size = item.stored_size();
  std::optional<uint64_t> size = item.size();
  entry->size = size ? static_cast<int64_t>(*size) : -1;
  entry->method = method_name(item);
  return 0;
}

int kx_find(const kx_archive* archive, const char* path, size_t* index) {
  if (!archive || !path) return 3;
  auto it = archive->by_path.find(lowered(path));
  if (it == archive->by_path.end()) return 3;
  if (index) *index = it->second;
  return 0;
}

int64_t kx_read(kx_archive* archive, size_t index, uint64_t offset, void* buffer, size_t count) {
  if (!archive || index >= archive->index.items.size()) return -3;
  try {
    const IndexedItem& item = archive->index.items[index];
    if (is_plain(item)) {
      const kestrax::Piece& piece = item.pieces[0].piece;
      if (offset >= piece.size) return 0;
      size_t want = static_cast<size_t>(std::min<uint64_t>(count, piece.size - offset));
      const File& source = *archive->index.sources[item.pieces[0].source];
      ssize_t got = source.read_at(buffer, want, piece.offset + offset);
      if (got < 0) return -archive->fail(4, message_of(kestrax::read_error));
      // The container ends inside the file: what is there, then the premature end.
      if (got == 0 && want > 0) return -archive->fail(4, message_of(kestrax::premature_end));
      return got;
    }
    const Decoded& decoded = archive->decode(index);
    if (offset >= decoded.size) {
      if (decoded.result.code != 0)
        return -archive->fail(decoded.result.code, decoded.result.message);
      return 0;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(count, decoded.size - offset));
    ssize_t got = decoded.file.read_at(buffer, want, offset);
    if (got < 0) return -archive->fail(4, message_of(kestrax::read_error));
    return got;
  } catch (const std::bad_alloc&) {
    return -archive->fail(7, std::string(kestrax::kNotEnoughMemoryText));
  }
}

int kx_size(kx_archive* archive, size_t index, uint64_t* size) {
  if (!archive || index >= archive->index.items.size()) return 3;
  try {
    const IndexedItem& item = archive->index.items[index];
    if (std::optional<uint64_t> known = item.size()) {
      if (size) *size = *known;
      return 0;
    }
    const Decoded& decoded = archive->decode(index);
    if (size) *size = decoded.size;
    if (decoded.result.code != 0) return archive->fail(decoded.result.code, decoded.result.message);
    return 0;
  } catch (const std::bad_alloc&) {
    return archive->fail(7, std::string(kestrax::kNotEnoughMemoryText));
  }
}

int kx_extract_to_fd(kx_archive* archive, size_t index, int fd) {
  if (!archive || index >= archive->index.items.size()) return 3;
  try {
    File out = kestrax::duplicate_descriptor(fd);
    if (!out.is_open()) return archive->fail(4, message_of(kestrax::write_error));
    DecodeResult result = kestrax::decode_item(archive->index, index, out);
    if (result.code != 0) return archive->fail(result.code, result.message);
    return 0;
  } catch (const std::bad_alloc&) {
    return archive->fail(7, std::string(kestrax::kNotEnoughMemoryText));
  }
}

int kx_complete(const kx_archive* archive) {
  return archive && archive->index.complete ? 1 : 0;
}

const char* kx_last_error(const kx_archive* archive) {
  return archive ? archive->error.c_str() : open_error.c_str();
}

void kx_close(kx_archive* archive) {
  delete archive;
}

const char* kx_version(void) {
  return KESTRAX_VERSION;
}

}  // extern "C"
