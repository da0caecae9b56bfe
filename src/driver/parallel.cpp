#include "driver/parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "core/run.h"
#include "driver/reading.h"
#include "driver/services.h"

namespace kestrax {

namespace {

// How many pieces the walk ahead may have found that the writer has not reached: their
// descriptions are all it holds beyond the decoded bytes.
constexpr size_t kMaxPiecesAhead = 4096;

// The room a piece of unknown decoded size gets: its stored size times this, at least the
// minimum.
constexpr uint64_t kUnknownRatio = 8;
constexpr uint64_t kUnknownMinimum = uint64_t{64} << 10;

// Stored files made ahead: at most this size each, this many pieces, and this many bytes not yet
// taken by the writer (what a disk that fills meanwhile holds beyond one thread's run).
constexpr uint64_t kSmallFile = uint64_t{1} << 20;
constexpr size_t kMaxMadePieces = 16;
constexpr uint64_t kMadeBytesAhead = uint64_t{8} << 20;
// How many stored files the walk ahead may have found that the writer has not begun.
constexpr size_t kMaxItemsAhead = 4096;
// A worker makes no file this close to where the writer is.
constexpr uint64_t kWritersOwn = 16;
// The walk ahead hands over its stored files this many at a time.
constexpr size_t kItemBatch = 32;

// Where the walk ahead's reader would make a temporary output: a path below a file that is
// no directory, so that none is ever made (a reader that needs one ends its walk, or goes
// on without pieces the workers could take).
constexpr const char* kNoTemporaryOutput = "/dev/null";

// Thrown through the reader of the walk ahead to end it early.
struct WalkStopped {};

// Nothing of the walk ahead or of a worker reaches a person; a worker's decode that would
// have said anything is left to the writer, which says it.
class QuietHost final : public Host {
 public:
  void write_stdout(std::string_view) override { said = true; }
  void write_console(std::string_view) override { said = true; }
  bool escape_pressed() override { return false; }
  void diagnose(std::string_view) override { said = true; }
  void write_stderr(std::string_view) override { said = true; }
  bool said = false;
};

const File& source_of(const Run& run, const Piece& piece) {
  return piece.source ? *piece.source : *run.input.current;
}

const std::type_info* own_type(const Piece& piece) {
  const OwnMethod* own = piece.method.own.get();
  return own ? &typeid(*own) : nullptr;
}

enum class Status { waiting, decoding, done, refused, dropped };

struct Entry {
  uint64_t number = 0;  // the piece's place among all the pieces of the walk
  Piece piece;          // the walk ahead's, its source cleared: the container
  std::string name;     // the item's name as the sink made it
  const std::type_info* type = nullptr;
  uint64_t capacity = 0;  // what its decode may hold at most
  Status status = Status::waiting;
  File bytes;  // the decoded bytes once done
  uint64_t length = 0;
  uint64_t held = 0;  // the bytes set aside for it while decoding or done
};

// A stored file as the walk ahead found it.
struct ItemAhead {
  uint64_t number = 0;  // its place among the creates of the walk
  bool selected = false;
  bool small = false;  // stored pieces of the container only, few and small
  std::string path;
  std::string name;
  uint64_t bytes = 0;
  std::vector<DecodingAhead::Made::Span> pieces;
  uint64_t pieces_before = 0;  // the pieces the walk has passed when it ends
};

// A stored file to be made ahead.
struct MadeEntry {
  ItemAhead item;
  std::string directory_key;  // where it goes: one thread at a time makes files there
  Status status = Status::waiting;
  AheadFile file;
};

// A directory a worker made ahead, and the stored file whose create makes it in one thread.
struct DirectoryAhead {
  AheadDirectory directory;
  uint64_t maker = 0;
};

// Where the files still to come lie: how many have a name, and how many have it as a
// directory (and the first of these, which makes the directory).
struct PathUse {
  uint32_t files = 0;
  uint32_t directories = 0;
  uint64_t first_directory = 0;
};

// Names told apart only by case may be one file where the output goes.
std::string path_key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

struct DecodingAhead::State {
  unsigned max_workers = 1;
  uint64_t memory = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;    // every thread ends
  bool walk_ended = false;  // the walk ahead finds no more pieces
  bool dead = false;        // the writer takes nothing more
  // The number of the piece the writer is at: the walk ahead keeps no piece before it.
  std::atomic<uint64_t> writer_at{0};
  uint64_t writer_next = 0;  // the writer's own
  // How many pieces `ahead` holds, for the writer to pass a piece without the lock.
  std::atomic<size_t> ahead_count{0};
  // A worker found nothing to make because the bytes made ahead were at their limit.
  bool made_bytes_full = false;
  // The writer waits for every file to be made ahead (for tests), and so for the walk to
  // have told the stored files up to its own.
  bool patient_writer = false;
  uint64_t walk_items = 0;
  std::deque<std::shared_ptr<Entry>> ahead;   // in the walk's order, for the writer
  std::deque<std::shared_ptr<Entry>> queued;  // not yet given to a worker, in order
  uint64_t held = 0;
  unsigned idle_workers = 0;
  Counters counters;

  // Made ahead: whether at all, the stored files the writer has begun, the files to come
  // with their paths (in the walk's order), and those to make.
  bool make_ahead = false;
  uint64_t writer_items = 0;
  std::unordered_map<std::string, PathUse> paths;
  std::deque<std::pair<uint64_t, std::vector<std::string>>> items_ahead;
  std::deque<std::shared_ptr<MadeEntry>> made_ahead;
  // The files to make by directory, the directories in the order the walk found them: one
  // thread at a time makes files in a directory, where more would only wait for each other.
  struct DirectoryQueue {
    std::string key;
    std::deque<std::shared_ptr<MadeEntry>> entries;
    bool busy = false;
  };
  std::list<DirectoryQueue> made_queued;
  std::unordered_map<std::string, std::list<DirectoryQueue>::iterator> made_queue_of;
  uint64_t made_bytes = 0;  // of the files made or being made, not yet taken
  size_t made_files = 0;    // the same files, each with a descriptor open
  size_t max_made_files = 0;
  size_t making = 0;                              // files being made
  std::vector<DirectoryAhead> directories_ahead;  // in the order made
  File output_base;
  std::condition_variable for_workers;
  // The walk ahead waits for the writer to take what it found: woken when half is taken.
  std::condition_variable for_walk;
  bool walk_waiting = false;
  // The pieces the walk ahead has passed, as far as it has told.
  uint64_t walk_pieces = 0;
  // The writer waits on `changed`; others wake it only then.
  std::atomic<bool> writer_waiting{false};
  std::vector<std::thread> workers;
  std::thread walk;

  // The container, the row and what the run's names depend on, for the walk ahead and the
  // workers: the container opened anew, so that no read or seek of theirs moves the run's
  // position.
  File walk_container;
  File workers_container;
  std::string container_name;
  std::optional<int64_t> container_time;
  Selection selection;
  int row = -1;

  void run_walk();
  void run_worker();
  void add_piece(Entry entry);
  // The walk's stored files, a few at a time.
  void add_items(std::vector<ItemAhead>& items);
  void add_item(ItemAhead item, std::vector<std::string> keys);
  // Makes the file with the lock let go meanwhile.
  void make(std::unique_lock<std::mutex>& lock, MadeEntry& entry, AheadDirectories& directories,
            const File& source);
  std::shared_ptr<MadeEntry> next_to_make();
  // Every file made ahead and not taken is gone, and so is every directory made ahead that
  // the writer has not reached.
  void remove_made(std::unique_lock<std::mutex>& lock);
  // The writer has begun the stored file: the directories its create makes are its own.
  void keep_directories_of(uint64_t begun) {
    auto kept =
        std::remove_if(directories_ahead.begin(), directories_ahead.end(), [&](DirectoryAhead& d) {
          if (d.maker >= begun) return false;
          d.directory.keep();
          return true;
        });
    directories_ahead.erase(kept, directories_ahead.end());
  }
  void forget_items_before(uint64_t number);
  void drop_made(MadeEntry& entry) {
    if (entry.status == Status::done || entry.status == Status::decoding) {
      made_bytes -= entry.item.bytes;
      --made_files;
    }
    if (entry.status != Status::decoding) entry.file.drop();
    entry.status = Status::dropped;
    if (made_bytes_full && idle_workers > 0) {
      made_bytes_full = false;
      for_workers.notify_one();
    }
  }
  void wake_writer() {
    if (writer_waiting) changed.notify_one();
  }
  void wake_walk() {
    if (walk_waiting && ahead.size() <= kMaxPiecesAhead / 2 &&
        items_ahead.size() <= kMaxItemsAhead / 2) {
      for_walk.notify_one();
    }
  }
  template <class Ready>
  void writer_wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    writer_waiting = true;
    changed.wait(lock, ready);
    writer_waiting = false;
  }
  template <class Ready>
  void walk_wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    walk_waiting = true;
    for_walk.wait(lock, ready);
    walk_waiting = false;
  }
  void start_worker() {
    if (idle_workers == 0 && workers.size() < max_workers) {
      workers.emplace_back([this] { run_worker(); });
    }
  }
  bool decode(Entry& entry, std::unique_ptr<Run>& run, QuietHost& host, ExtractSink& sink,
              const File& source);
  void release(Entry& entry) {
    held -= entry.held;
    entry.held = 0;
    entry.bytes.close();
    for_workers.notify_all();
  }
  // The writer is past the entry: its bytes are not wanted.
  void drop(Entry& entry) {
    if (entry.status == Status::decoding) {
      entry.status = Status::dropped;  // the worker lets go of it when it is done
      return;
    }
    entry.status = Status::dropped;
    release(entry);
  }
  void end_all() {
    stopping = true;
    dead = true;
    for (const auto& entry : ahead) drop(*entry);
    ahead.clear();
    ahead_count = 0;
    queued.clear();
    for (const auto& entry : made_ahead) drop_made(*entry);
    made_ahead.clear();
    made_queued.clear();
    made_queue_of.clear();
    changed.notify_all();
    for_workers.notify_all();
    for_walk.notify_all();
  }
};

namespace {

// The walk ahead's sink: every piece is counted; those a worker can decode alone into
// memory are handed to the workers, and so are the stored files it can make.
class AheadSink final : public Sink {
 public:
  AheadSink(DecodingAhead::State& state) : state_(state) {}

  bool create_output(Run& run, uint8_t* name, size_t max_length) override {
    if (abandoned_) throw WalkStopped{};
    finish_item();
    take_stored_name(run, name, max_length);
    item_ = ItemAhead{};
    item_.number = items_++;
    item_.selected = !run.output.passed_over;
    if (item_.selected) {
      item_.small = state_.make_ahead;
      item_.path = run.output.path_work;
      item_.name = run.output.name_work;
    }
    begun_ = true;
    return true;
  }

  void copy_piece(Run& run, const Piece& piece) override {
    if (abandoned_) throw WalkStopped{};
    uint64_t number = count_++;
    if (item_.small) {
      item_.small = piece.method.kind == MethodKind::stored &&
                    &source_of(run, piece) == &run.input.container &&
                    piece.size <= kSmallFile - item_.bytes && item_.pieces.size() < kMaxMadePieces;
      item_.bytes += piece.size;
      item_.pieces.push_back({piece.offset, piece.size});
    }
    uint64_t capacity = decodable_ahead(run, piece);
    if (capacity == 0) return;
    Entry entry;
    entry.number = number;
    entry.capacity = capacity;
    entry.piece = piece;
    entry.piece.source = nullptr;
    entry.name = run.output.name_work;
    entry.type = own_type(piece);
    state_.add_piece(std::move(entry));
  }

  // Detection gave up a reader after it had handed over pieces: the numbers of the run's
  // walk can no longer be followed.
  void reader_abandoned(Run&) override {
    if (count_ > 0 || items_ > 0) abandoned_ = true;
  }

  // The stored file begun last is complete.
  void finish_item() {
    if (!begun_) return;
    begun_ = false;
    item_.pieces_before = count_;
    batch_.push_back(std::move(item_));
    // A writer that waits for the walk gets what it has at once.
    if (batch_.size() >= kItemBatch || state_.writer_waiting.load(std::memory_order_relaxed)) {
      flush();
    }
  }
  void flush() { state_.add_items(batch_); }

 private:
  // The bytes a worker may decode the piece into, or 0 when it is left to the writer.
  uint64_t decodable_ahead(const Run& run, const Piece& piece) const {
    const Method& method = piece.method;
    if (method.kind == MethodKind::stored) return 0;
    // A reader's transform keeps its state in the reader.
    if (method.kind == MethodKind::lzss && lzss_input_transformed(run)) return 0;
    if (&source_of(run, piece) != &run.input.container) return 0;
    const uint64_t memory = state_.memory;
    if (piece.decoded_size) return *piece.decoded_size <= memory ? *piece.decoded_size : 0;
    // A size the format does not tell: room for what the data most often decodes to, at
    // most a quarter of the budget; a piece that decodes to more is left to the writer.
    uint64_t room =
        std::max(std::min(piece.size, UINT64_MAX / kUnknownRatio) * kUnknownRatio, kUnknownMinimum);
    return std::min(room, memory / 4);
  }

  DecodingAhead::State& state_;
  uint64_t count_ = 0;
  uint64_t items_ = 0;
  ItemAhead item_;
  std::vector<ItemAhead> batch_;
  bool begun_ = false;
  bool abandoned_ = false;
};

}  // namespace

void DecodingAhead::State::add_piece(Entry found_entry) {
  std::unique_lock lock(mutex);
  walk_pieces = found_entry.number + 1;
  if (ahead.size() >= kMaxPiecesAhead) {
    wake_writer();
    walk_wait(lock, [&] { return stopping || ahead.size() <= kMaxPiecesAhead / 2; });
  }
  if (stopping) throw WalkStopped{};
  if (found_entry.number < writer_at) return;
  auto entry = std::make_shared<Entry>(std::move(found_entry));
  ahead.push_back(entry);
  ahead_count = ahead.size();
  queued.push_back(entry);
  start_worker();
  if (idle_workers > 0) for_workers.notify_one();
  wake_writer();
}

void DecodingAhead::State::add_items(std::vector<ItemAhead>& items) {
  if (items.empty()) return;
  std::vector<std::vector<std::string>> keys(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& path = items[i].path;
    size_t slash = path.rfind('/');
    if (!items[i].selected) continue;
    // Its own path, then its directories, outermost first.
    keys[i].push_back(path_key(path));
    for (size_t at = path.find('/'); at != std::string::npos && at <= slash;
         at = path.find('/', at + 1)) {
      if (at > 0 && path[at - 1] != '/') {
        keys[i].push_back(path_key(std::string_view(path).substr(0, at)));
      }
    }
  }
  std::unique_lock lock(mutex);
  walk_pieces = std::max(walk_pieces, items.back().pieces_before);
  if (items_ahead.size() >= kMaxItemsAhead) {
    wake_writer();
    walk_wait(lock, [&] { return stopping || items_ahead.size() <= kMaxItemsAhead / 2; });
  }
  if (stopping) throw WalkStopped{};
  walk_items = items.back().number + 1;
  for (size_t i = 0; i < items.size(); ++i) add_item(std::move(items[i]), std::move(keys[i]));
  items.clear();
  wake_writer();
}

void DecodingAhead::State::add_item(ItemAhead item, std::vector<std::string> keys) {
  // The writer has begun it already: what it made is there for the files after it to find.
  if (item.number < writer_items || !item.selected) return;
  const std::string& path = item.path;
  size_t slash = path.rfind('/');
  // A file to come before it has its name or has it as a directory, or has a directory of
  // its path as its name: it is the writer's.
  bool small = item.small && slash + 1 < path.size() && !paths.contains(keys[0]);
  for (size_t i = 1; i < keys.size() && small; ++i) {
    auto it = paths.find(keys[i]);
    if (it != paths.end() && it->second.files > 0) small = false;
  }
  PathUse& own = paths[keys[0]];
  ++own.files;
  for (size_t i = 1; i < keys.size(); ++i) {
    PathUse& use = paths[keys[i]];
    if (use.directories++ == 0) use.first_directory = item.number;
  }
  std::string directory_key = keys.size() > 1 ? keys.back() : std::string();
  items_ahead.emplace_back(item.number, std::move(keys));
  if (!small) return;
  auto entry = std::make_shared<MadeEntry>();
  entry->item = std::move(item);
  entry->directory_key = std::move(directory_key);
  made_ahead.push_back(entry);
  auto [queue, added] = made_queue_of.try_emplace(entry->directory_key);
  if (added) queue->second = made_queued.insert(made_queued.end(), {entry->directory_key, {}});
  queue->second->entries.push_back(entry);
  start_worker();
  if (idle_workers > 0 && !queue->second->busy && queue->second->entries.size() == 1) {
    for_workers.notify_one();
  }
}

void DecodingAhead::State::forget_items_before(uint64_t number) {
  while (!items_ahead.empty() && items_ahead.front().first < number) {
    const std::vector<std::string>& keys = items_ahead.front().second;
    for (size_t i = 0; i < keys.size(); ++i) {
      auto it = paths.find(keys[i]);
      if (it == paths.end()) continue;
      PathUse& use = it->second;
      if (i == 0) {
        --use.files;
      } else {
        --use.directories;
      }
      if (use.files == 0 && use.directories == 0) paths.erase(it);
    }
    items_ahead.pop_front();
  }
}

void DecodingAhead::State::run_walk() {
  QuietHost host;
  AheadSink sink(*this);
  Run run(host, sink);
  try {
    run.input.container = std::move(walk_container);
    run.input.current = &run.input.container;
    run.input.container_name = container_name;
    run.input.container_time = container_time;
    run.output.selection = selection;
    run.output.directory = kNoTemporaryOutput;
    bool read = row >= 0 ? read_as(run, row) : read_detected(run);
    if (read) sink.finish_item();
    sink.flush();
  } catch (...) {
    // However the walk ends, the run's own walk meets the same end and tells it.
  }
  discard_temp_output(run);
  std::lock_guard lock(mutex);
  walk_ended = true;
  changed.notify_all();
}

bool DecodingAhead::State::decode(Entry& entry, std::unique_ptr<Run>& run, QuietHost& host,
                                  ExtractSink& sink, const File& source) {
  File out = make_memory_file(entry.held);
  if (!out.is_open()) return false;
  if (!run) {
    run.reset(new (std::nothrow) Run(host, sink));
    if (!run) return false;
  }
  host.said = false;
  const ExtractStats before = run->stats;
  const uint8_t code = run->exit_code;
  bool clean = false;
  try {
    run->output.file = std::move(out);
    run->output.passed_over = false;
    run->input.current = &source;
    Piece piece = entry.piece;
    piece.source = &source;
    extract_piece(*run, piece);
    flush_output(*run);
    int64_t length = run->output.file.position();
    clean = length >= 0;
    entry.length = static_cast<uint64_t>(std::max<int64_t>(length, 0));
  } catch (...) {
  }
  entry.bytes = std::move(run->output.file);
  run->output.file = File{};
  run->output.pending = 0;
  clean = clean && !host.said && run->exit_code == code &&
          run->stats.extracted == before.extracted && run->stats.errors == before.errors &&
          run->stats.long_names == before.long_names &&
          run->stats.not_decompressable == before.not_decompressable;
  // A decode that went wrong may leave its decoder half way: the next starts afresh.
  if (!clean) run.reset();
  return clean;
}

void DecodingAhead::State::make(std::unique_lock<std::mutex>& lock, MadeEntry& entry,
                                AheadDirectories& directories, const File& source) {
  std::vector<AheadDirectory> made_directories;
  lock.unlock();
  AheadFile made = directories.create(entry.item.path, made_directories);
  bool whole = made.made();
  for (const Made::Span& span : entry.item.pieces) {
    uint64_t at = span.offset;
    uint64_t left = span.size;
    while (whole && left > 0) {
      ssize_t sent = source.send_to(made.file(), at, static_cast<size_t>(left));
      whole = sent > 0;
      if (whole) {
        at += static_cast<uint64_t>(sent);
        left -= static_cast<uint64_t>(sent);
      }
    }
  }
  if (whole && container_time) made.file().set_modification_time(*container_time);
  if (!whole) made.drop();
  lock.lock();
  for (AheadDirectory& directory : made_directories) {
    auto it = paths.find(path_key(directory.path()));
    uint64_t maker = it != paths.end() ? it->second.first_directory : entry.item.number;
    directories_ahead.push_back({std::move(directory), maker});
  }
  keep_directories_of(writer_items);
  --making;
  if (auto queue = made_queue_of.find(entry.directory_key); queue != made_queue_of.end()) {
    queue->second->busy = false;
    if (queue->second->entries.empty()) {
      made_queued.erase(queue->second);
      made_queue_of.erase(queue);
    }
  }
  if (entry.status == Status::dropped) {
    made.drop();
  } else if (whole) {
    entry.status = Status::done;
    entry.file = std::move(made);
  } else {
    entry.status = Status::refused;
    made_bytes -= entry.item.bytes;
    --made_files;
  }
  wake_writer();
  // This thread goes on with the next file; another is wanted only where bytes were freed.
  if (entry.status == Status::refused) for_workers.notify_one();
}

std::shared_ptr<MadeEntry> DecodingAhead::State::next_to_make() {
  for (auto queue = made_queued.begin(); queue != made_queued.end();) {
    auto& entries = queue->entries;
    while (!entries.empty() && entries.front()->status != Status::waiting) entries.pop_front();
    if (entries.empty() && !queue->busy) {
      made_queue_of.erase(queue->key);
      queue = made_queued.erase(queue);
      continue;
    }
    if (!queue->busy) {
      // The files right before the writer are its own: it would only wait for them.
      const uint64_t gap = patient_writer ? 0 : kWritersOwn;
      auto far = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry->status == Status::waiting && entry->item.number + 1 >= writer_items + gap;
      });
      // The file a patient writer waits for is made whatever is made ahead of it.
      const bool awaited =
          far != entries.end() && patient_writer && (*far)->item.number + 1 == writer_items;
      if (far != entries.end()) {
        if (!awaited &&
            (made_bytes + (*far)->item.bytes > kMadeBytesAhead || made_files >= max_made_files)) {
          made_bytes_full = true;
          return nullptr;
        }
        std::shared_ptr<MadeEntry> entry = *far;
        // Those before it stay for the writer to drop, or for a patient writer to wait for.
        entries.erase(far);
        queue->busy = true;
        return entry;
      }
    }
    ++queue;
  }
  return nullptr;
}

void DecodingAhead::State::remove_made(std::unique_lock<std::mutex>& lock) {
  end_all();
  for_workers.notify_all();
  writer_wait(lock, [&] { return making == 0; });
  while (!directories_ahead.empty()) {
    directories_ahead.back().directory.drop();
    directories_ahead.pop_back();
  }
}

void DecodingAhead::State::run_worker() {
  // The run's thread takes a signal, and waits for the files being made here.
  leave_signals_to_other_threads();
  QuietHost host;
  ExtractSink sink;
  std::unique_ptr<Run> run;
  File source = workers_container.reopen();
  AheadDirectories directories(make_ahead ? output_base.duplicate() : File{});
  std::unique_lock lock(mutex);
  while (true) {
    std::shared_ptr<Entry> entry;
    std::shared_ptr<MadeEntry> made;
    while (!stopping) {
      while (!queued.empty() && queued.front()->status == Status::dropped) queued.pop_front();
      if (!queued.empty() && held + queued.front()->capacity <= memory) break;
      made = next_to_make();
      if (made) break;
      ++idle_workers;
      for_workers.wait(lock);
      --idle_workers;
    }
    if (stopping) return;
    if (made) {
      made->status = Status::decoding;
      made_bytes += made->item.bytes;
      ++made_files;
      ++making;
      make(lock, *made, directories, source);
      continue;
    }
    entry = queued.front();
    queued.pop_front();
    entry->status = Status::decoding;
    entry->held = entry->capacity;
    held += entry->held;
    counters.peak_held = std::max(counters.peak_held, held);
    lock.unlock();
    bool clean = source.is_open() && decode(*entry, run, host, sink, source);
    lock.lock();
    if (clean) {
      ++counters.decoded;
    } else {
      ++counters.refused;
    }
    if (entry->status == Status::dropped) {
      release(*entry);
    } else {
      entry->status = clean ? Status::done : Status::refused;
      if (!clean) release(*entry);
    }
    wake_writer();
  }
}

DecodingAhead::DecodingAhead(const Run& run, int row, unsigned workers, uint64_t memory)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.max_workers = std::max(workers, 1u);
  s.memory = memory;
  s.row = row;
  s.container_name = run.input.container_name;
  s.container_time = run.input.container_time;
  s.selection = run.output.selection;
  s.walk_container = run.input.container.reopen();
  s.workers_container = run.input.container.reopen();
  // A replacement is made beside the old file and takes its name when complete: the writer's.
  if (run.output.existing != Existing::overwrite) {
    s.output_base = run.output.tree.base_directory();
    // Each file made ahead holds a descriptor until the writer takes it; the run keeps room
    // for its own and the tree's.
    size_t descriptors = usable_descriptors();
    s.max_made_files =
        descriptors > 1024 ? std::min<size_t>(kMaxItemsAhead, descriptors - 768) : descriptors / 4;
    s.make_ahead = s.output_base.is_open();
    if (s.make_ahead) reserve_descriptors(s.max_made_files);
  }
  if (!s.walk_container.is_open() || !s.workers_container.is_open()) {
    s.dead = true;
    return;
  }
  try {
    s.walk = std::thread([&s] { s.run_walk(); });
  } catch (...) {
    s.dead = true;
  }
}

DecodingAhead::~DecodingAhead() {
  State& s = *state_;
  {
    std::unique_lock lock(s.mutex);
    s.remove_made(lock);
  }
  if (s.walk.joinable()) s.walk.join();
  // No worker is started once the walk has ended.
  for (std::thread& worker : s.workers) worker.join();
}

namespace {

// The run's walk and the walk ahead describe the same piece of the same item. Two walks of one
// container by one reader that agree on this much read the same bytes the same way.
bool same_piece(const Entry& entry, const Run& run, const Piece& piece) {
  const Piece& ahead = entry.piece;
  return ahead.offset == piece.offset && ahead.size == piece.size &&
         ahead.method.kind == piece.method.kind && ahead.decoded_size == piece.decoded_size &&
         entry.type == own_type(piece) &&
         (!entry.type || std::string_view(ahead.method.own->name()) == piece.method.own->name()) &&
         entry.name == run.output.name_work;
}

// The decoded bytes to the run's output: by the system from file to file where it can, else
// through the output block. A full disk or a failed write ends the run as a decoding copy's
// write does. False when not a byte could be had, before anything was written.
bool write_decoded(Run& run, const File& bytes, uint64_t length) {
  flush_output(run);
  uint64_t at = 0;
  while (at < length) {
    ssize_t sent = bytes.send_to(run.output.file, at, static_cast<size_t>(length - at));
    if (sent > 0) {
      at += static_cast<uint64_t>(sent);
      continue;
    }
    if (sent < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) no_space();
    break;
  }
  uint8_t* buffer = output_block(run);
  size_t capacity = kOutputBlockSize;
  if (!buffer) {
    buffer = run.io_buffer.data();
    capacity = kIoBufferSize;
  }
  while (at < length) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, length - at));
    ssize_t got = bytes.read_at(buffer, want, at);
    if (got != static_cast<ssize_t>(want)) {
      if (at == 0) return false;
      read_error();
    }
    write_output(run, buffer, want);
    at += want;
  }
  return true;
}

}  // namespace

bool DecodingAhead::write_next(Run& run, const Piece& piece) {
  State& s = *state_;
  const uint64_t number = s.writer_next++;
  const bool wanted = !run.output.passed_over && piece.method.kind != MethodKind::stored &&
                      &source_of(run, piece) == &run.input.container;
  // Nothing decoded ahead to drop or take: a stored file's piece goes by without the lock.
  if (!wanted && s.ahead_count.load(std::memory_order_acquire) == 0) {
    s.writer_at.store(number + 1, std::memory_order_relaxed);
    return false;
  }
  std::unique_lock lock(s.mutex);
  if (s.dead) return false;
  s.writer_at = number;
  while (!s.ahead.empty() && s.ahead.front()->number < number) {
    s.drop(*s.ahead.front());
    s.ahead.pop_front();
  }
  s.ahead_count = s.ahead.size();
  s.wake_walk();
  if (wanted) {
    // The walk ahead reaches this piece, or ends, or has passed it by.
    s.writer_wait(
        lock, [&] { return s.dead || !s.ahead.empty() || s.walk_ended || s.walk_pieces > number; });
  }
  s.writer_at = number + 1;
  if (s.dead || s.ahead.empty() || s.ahead.front()->number != number) return false;
  std::shared_ptr<Entry> entry = s.ahead.front();
  s.ahead.pop_front();
  s.ahead_count = s.ahead.size();
  if (!wanted) {
    s.drop(*entry);
    return false;
  }
  if (!same_piece(*entry, run, piece)) {
    // The walks parted: from here on nothing of the walk ahead can be trusted to match.
    s.drop(*entry);
    s.end_all();
    return false;
  }
  s.writer_wait(lock, [&] {
    return s.dead || entry->status == Status::done || entry->status == Status::refused;
  });
  if (entry->status != Status::done) {
    s.drop(*entry);
    return false;
  }
  File bytes = std::move(entry->bytes);
  const uint64_t length = entry->length;
  lock.unlock();
  bool written = false;
  try {
    written = write_decoded(run, bytes, length);
  } catch (...) {
    lock.lock();
    s.release(*entry);
    throw;
  }
  bytes.close();
  lock.lock();
  s.release(*entry);
  if (written) {
    ++s.counters.written;
    note_progress(run, static_cast<size_t>(std::min<uint64_t>(piece.size, SIZE_MAX)));
  }
  return written;
}

std::optional<DecodingAhead::Made> DecodingAhead::next_output(Run& run) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  const uint64_t number = s.writer_items;
  s.forget_items_before(number);
  s.wake_walk();
  // Not begun while it waits, so the walk still hands the file over to be made ahead.
  if (s.patient_writer) {
    s.writer_wait(lock, [&] { return s.dead || s.walk_ended || s.walk_items > number; });
  }
  s.writer_items = number + 1;
  s.keep_directories_of(s.writer_items);
  if (s.dead) return std::nullopt;
  while (!s.made_ahead.empty() && s.made_ahead.front()->item.number < number) {
    s.drop_made(*s.made_ahead.front());
    s.made_ahead.pop_front();
  }
  if (s.made_ahead.empty() || s.made_ahead.front()->item.number != number) return std::nullopt;
  std::shared_ptr<MadeEntry> entry = s.made_ahead.front();
  s.made_ahead.pop_front();
  const OutputState& output = run.output;
  if (output.passed_over) {
    s.drop_made(*entry);
    return std::nullopt;
  }
  if (entry->item.path != output.path_work || entry->item.name != output.name_work) {
    // The walks parted.
    s.drop_made(*entry);
    s.end_all();
    return std::nullopt;
  }
  // Not begun: the writer makes it itself rather than wait.
  if (entry->status == Status::waiting && !s.patient_writer) {
    s.drop_made(*entry);
    return std::nullopt;
  }
  if (entry->status == Status::waiting && s.idle_workers > 0) s.for_workers.notify_all();
  s.writer_wait(lock, [&] {
    return s.dead || (entry->status != Status::decoding && entry->status != Status::waiting);
  });
  if (entry->status != Status::done) {
    s.drop_made(*entry);
    return std::nullopt;
  }
  s.made_bytes -= entry->item.bytes;
  --s.made_files;
  entry->status = Status::dropped;
  ++s.counters.made;
  if (s.made_bytes_full && s.idle_workers > 0) {
    s.made_bytes_full = false;
    s.for_workers.notify_one();
  }
  return Made{std::move(entry->file), std::move(entry->item.pieces)};
}

void DecodingAhead::make_every_file_ahead() {
  std::lock_guard lock(state_->mutex);
  state_->patient_writer = true;
}

void DecodingAhead::stop() {
  std::unique_lock lock(state_->mutex);
  state_->remove_made(lock);
}

DecodingAhead::Counters DecodingAhead::counters() const {
  std::lock_guard lock(state_->mutex);
  return state_->counters;
}

}  // namespace kestrax
