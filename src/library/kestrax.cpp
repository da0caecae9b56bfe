// The C interface over the index: an open archive owns its index, its container handle and
// its cache of decoded files.
#include "kestrax.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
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
// Threads that decode ahead, at most: enough to keep one reader that copies file after file
// busy, few enough that they leave the machine to the readers.
constexpr unsigned kAheadThreads = 4;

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
  bool in_memory = false;   // counted in the memory budget
  bool handed_out = false;  // a descriptor of it was given out: dropping it loses nothing
  uint64_t used = 0;        // when it was last asked for, for dropping the oldest first
};

const char* method_name(const IndexedItem& item) {
  return item.pieces.empty() ? "stored" : kestrax::method_name(item.pieces.front().piece.method);
}

// A file read straight from its source: one stored piece.
bool is_plain(const IndexedItem& item) {
  return item.pieces.size() == 1 && item.pieces[0].piece.method.kind == MethodKind::stored;
}

}  // namespace

// Many threads may ask for entries at once: the lock guards the cache, never a decode, and
// an entry being decoded is waited for, never decoded twice.
struct kx_archive {
  Index index;
  std::unordered_map<std::string, size_t> by_path;  // lower-cased path: its first entry
  std::vector<std::shared_ptr<Decoded>> decoded;    // per entry, once decoded
  std::vector<uint8_t> decoding;                    // per entry: a thread decodes it now
  uint64_t in_memory = 0;
  uint64_t uses = 0;
  std::string error;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<size_t> ahead;  // entries to decode ahead, in the order asked
  std::vector<std::thread> workers;
  unsigned idle_workers = 0;
  bool stopping = false;

  ~kx_archive() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
      ahead.clear();
    }
    changed.notify_all();
    for (std::thread& worker : workers) worker.join();
  }

  int fail(int code, std::string message) {
    std::lock_guard<std::mutex> hold(lock);
    error = std::move(message);
    return code;
  }
  // 0, or the decode's code with its message kept for kx_error.
  int outcome(const DecodeResult& result) {
    return result.code != 0 ? fail(result.code, result.message) : 0;
  }

  // Room for size more bytes in memory: files whose descriptors were handed out are dropped,
  // the oldest first, since their readers hold the bytes; others stay, as they are read from
  // the cache.
  bool make_room(uint64_t size) {
    while (in_memory + size > kMemoryBudget) {
      std::shared_ptr<Decoded>* oldest = nullptr;
      for (std::shared_ptr<Decoded>& d : decoded) {
        if (d && d->in_memory && d->handed_out && (!oldest || d->used < (*oldest)->used)) {
          oldest = &d;
        }
      }
      if (!oldest) return false;
      in_memory -= (*oldest)->size;
      oldest->reset();
    }
    return true;
  }

  // Decodes the entry with the lock released; the caller holds it, and no thread decodes the
  // entry. guess: a decode ahead, only into memory, only where it fits.
  std::shared_ptr<Decoded> decode_now(std::unique_lock<std::mutex>& held, size_t entry,
                                      bool guess) {
    std::optional<uint64_t> size = index.items[entry].size();
    bool memory = size && make_room(*size);
    if (guess && !memory) return nullptr;
    decoding[entry] = 1;
    if (memory) in_memory += *size;
    held.unlock();
    std::shared_ptr<Decoded> made;
    try {
      made = std::make_shared<Decoded>();
      made->file = kestrax::make_anonymous_file(memory);
      made->in_memory = memory && made->file.is_open();
      if (!made->file.is_open() && memory) made->file = kestrax::make_anonymous_file(false);
      if (!made->file.is_open()) {
        made->result = {4, message_of(kestrax::write_error)};
      } else {
        made->result = kestrax::decode_item(index, entry, made->file);
        int64_t end = made->file.size();
        made->size = end > 0 ? static_cast<uint64_t>(end) : 0;
      }
    } catch (const std::bad_alloc&) {
      made.reset();
    }
    held.lock();
    decoding[entry] = 0;
    if (memory) in_memory -= *size;
    if (made && made->in_memory) in_memory += made->size;
    decoded[entry] = made;
    changed.notify_all();
    return made;
  }

  // The entry's decoded bytes, decoded at the first call, or by a thread ahead.
  std::shared_ptr<Decoded> decode(size_t entry, bool hand_out = false) {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [&] { return !decoding[entry]; });
    std::shared_ptr<Decoded> found = decoded[entry];
    if (!found) found = decode_now(held, entry, false);
    if (!found) throw std::bad_alloc();
    found->used = ++uses;
    if (hand_out) found->handed_out = true;
    return found;
  }

  void decode_ahead() {
    std::unique_lock<std::mutex> held(lock);
    while (true) {
      ++idle_workers;
      changed.wait(held, [&] { return stopping || !ahead.empty(); });
      --idle_workers;
      if (stopping) return;
      size_t entry = ahead.front();
      ahead.pop_front();
      if (!decoded[entry] && !decoding[entry]) decode_now(held, entry, true);
    }
  }

  void queue_ahead(size_t entry) {
    std::lock_guard<std::mutex> hold(lock);
    if (decoded[entry] || decoding[entry] || stopping) return;
    if (std::find(ahead.begin(), ahead.end(), entry) != ahead.end()) return;
    ahead.push_back(entry);
    if (idle_workers == 0 && workers.size() < kAheadThreads) {
      workers.emplace_back([this] { decode_ahead(); });
    }
    changed.notify_one();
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
    made->decoding.resize(made->index.items.size());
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
    std::shared_ptr<Decoded> held = archive->decode(index);
    const Decoded& decoded = *held;
    if (offset >= decoded.size) {
      return -archive->outcome(decoded.result);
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
    std::shared_ptr<Decoded> decoded = archive->decode(index);
    if (size) *size = decoded->size;
    return archive->outcome(decoded->result);
  } catch (const std::bad_alloc&) {
    return archive->fail(7, std::string(kestrax::kNotEnoughMemoryText));
  }
}

int kx_data(kx_archive* archive, size_t index, int* fd, uint64_t* offset, uint64_t* size) {
  if (!archive || !fd || index >= archive->index.items.size()) return 3;
  *fd = -1;
  try {
    const IndexedItem& item = archive->index.items[index];
    if (is_plain(item)) {
      const kestrax::Piece& piece = item.pieces[0].piece;
      File source = archive->index.sources[item.pieces[0].source]->duplicate();
      if (!source.is_open()) return archive->fail(4, message_of(kestrax::read_error));
      if (offset) *offset = piece.offset;
      if (size) *size = piece.size;
      *fd = source.release();
      return 0;
    }
    std::shared_ptr<Decoded> decoded = archive->decode(index, true);
    File copy = decoded->file.duplicate();
    if (!copy.is_open()) return archive->fail(4, message_of(kestrax::read_error));
    if (offset) *offset = 0;
    if (size) *size = decoded->size;
    *fd = copy.release();
    return archive->outcome(decoded->result);
  } catch (const std::bad_alloc&) {
    return archive->fail(7, std::string(kestrax::kNotEnoughMemoryText));
  }
}

void kx_decode_ahead(kx_archive* archive, size_t index) {
  if (!archive || index >= archive->index.items.size()) return;
  const IndexedItem& item = archive->index.items[index];
  if (is_plain(item) || !item.size()) return;
  try {
    archive->queue_ahead(index);
  } catch (const std::exception&) {
    // Decoding ahead is a guess: without memory or a thread, the reader decodes itself.
  }
}

int kx_extract_to_fd(kx_archive* archive, size_t index, int fd) {
  if (!archive || index >= archive->index.items.size()) return 3;
  try {
    File out = kestrax::duplicate_descriptor(fd);
    if (!out.is_open()) return archive->fail(4, message_of(kestrax::write_error));
    return archive->outcome(kestrax::decode_item(archive->index, index, out));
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
