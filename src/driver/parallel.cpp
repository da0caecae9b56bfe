#include "driver/parallel.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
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
  uint64_t writer_at = 0;
  uint64_t writer_next = 0;
  std::deque<std::shared_ptr<Entry>> ahead;   // in the walk's order, for the writer
  std::deque<std::shared_ptr<Entry>> queued;  // not yet given to a worker, in order
  uint64_t held = 0;
  unsigned idle_workers = 0;
  Counters counters;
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
  bool decode(Entry& entry, std::unique_ptr<Run>& run, QuietHost& host, ExtractSink& sink,
              const File& source);
  void release(Entry& entry) {
    held -= entry.held;
    entry.held = 0;
    entry.bytes.close();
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
    queued.clear();
    changed.notify_all();
  }
};

namespace {

// The walk ahead's sink: every piece is counted; those a worker can decode alone into
// memory are handed to the workers.
class AheadSink final : public Sink {
 public:
  AheadSink(uint64_t memory, std::function<void(Entry)> found)
      : memory_(memory), found_(std::move(found)) {}

  bool create_output(Run& run, uint8_t* name, size_t max_length) override {
    if (abandoned_) throw WalkStopped{};
    take_stored_name(run, name, max_length);
    return true;
  }

  void copy_piece(Run& run, const Piece& piece) override {
    if (abandoned_) throw WalkStopped{};
    uint64_t number = count_++;
    uint64_t capacity = decodable_ahead(run, piece);
    if (capacity == 0) return;
    Entry entry;
    entry.number = number;
    entry.capacity = capacity;
    entry.piece = piece;
    entry.piece.source = nullptr;
    entry.name = run.output.name_work;
    entry.type = own_type(piece);
    found_(std::move(entry));
  }

  // Detection gave up a reader after it had handed over pieces: the numbers of the run's
  // walk can no longer be followed.
  void reader_abandoned(Run&) override {
    if (count_ > 0) abandoned_ = true;
  }

 private:
  // The bytes a worker may decode the piece into, or 0 when it is left to the writer.
  uint64_t decodable_ahead(const Run& run, const Piece& piece) const {
    const Method& method = piece.method;
    if (method.kind == MethodKind::stored) return 0;
    // A reader's transform keeps its state in the reader.
    if (method.kind == MethodKind::lzss && lzss_input_transformed(run)) return 0;
    if (&source_of(run, piece) != &run.input.container) return 0;
    if (piece.decoded_size) return *piece.decoded_size <= memory_ ? *piece.decoded_size : 0;
    // A size the format does not tell: room for what the data most often decodes to, at
    // most a quarter of the budget; a piece that decodes to more is left to the writer.
    uint64_t room =
        std::max(std::min(piece.size, UINT64_MAX / kUnknownRatio) * kUnknownRatio, kUnknownMinimum);
    return std::min(room, memory_ / 4);
  }

  uint64_t memory_;
  std::function<void(Entry)> found_;
  uint64_t count_ = 0;
  bool abandoned_ = false;
};

}  // namespace

void DecodingAhead::State::run_walk() {
  auto found = [this](Entry found_entry) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping || ahead.size() < kMaxPiecesAhead; });
    if (stopping) throw WalkStopped{};
    if (found_entry.number < writer_at) return;
    auto entry = std::make_shared<Entry>(std::move(found_entry));
    ahead.push_back(entry);
    queued.push_back(entry);
    if (idle_workers == 0 && workers.size() < max_workers) {
      workers.emplace_back([this] { run_worker(); });
    }
    changed.notify_all();
  };
  QuietHost host;
  AheadSink sink(memory, found);
  Run run(host, sink);
  try {
    run.input.container = std::move(walk_container);
    run.input.current = &run.input.container;
    run.input.container_name = container_name;
    run.input.container_time = container_time;
    run.output.selection = selection;
    run.output.directory = kNoTemporaryOutput;
    if (row >= 0) {
      read_as(run, row);
    } else {
      read_detected(run);
    }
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

void DecodingAhead::State::run_worker() {
  QuietHost host;
  ExtractSink sink;
  std::unique_ptr<Run> run;
  File source = workers_container.reopen();
  std::unique_lock lock(mutex);
  while (true) {
    std::shared_ptr<Entry> entry;
    while (!stopping) {
      while (!queued.empty() && queued.front()->status == Status::dropped) queued.pop_front();
      if (!queued.empty() && held + queued.front()->capacity <= memory) break;
      ++idle_workers;
      changed.wait(lock);
      --idle_workers;
    }
    if (stopping) return;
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
    changed.notify_all();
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
    std::lock_guard lock(s.mutex);
    s.end_all();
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
  std::unique_lock lock(s.mutex);
  const uint64_t number = s.writer_next++;
  if (s.dead) return false;
  s.writer_at = number;
  while (!s.ahead.empty() && s.ahead.front()->number < number) {
    s.drop(*s.ahead.front());
    s.ahead.pop_front();
  }
  s.changed.notify_all();
  const bool wanted = !run.output.passed_over && piece.method.kind != MethodKind::stored &&
                      &source_of(run, piece) == &run.input.container;
  if (wanted) {
    // The walk ahead reaches this piece, or ends, or has passed it by.
    s.changed.wait(lock, [&] { return s.dead || !s.ahead.empty() || s.walk_ended; });
  }
  s.writer_at = number + 1;
  if (s.dead || s.ahead.empty() || s.ahead.front()->number != number) return false;
  std::shared_ptr<Entry> entry = s.ahead.front();
  s.ahead.pop_front();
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
  s.changed.wait(lock, [&] {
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
    s.changed.notify_all();
    throw;
  }
  bytes.close();
  lock.lock();
  s.release(*entry);
  s.changed.notify_all();
  if (written) {
    ++s.counters.written;
    note_progress(run, static_cast<size_t>(std::min<uint64_t>(piece.size, SIZE_MAX)));
  }
  return written;
}

void DecodingAhead::stop() {
  std::lock_guard lock(state_->mutex);
  state_->end_all();
}

DecodingAhead::Counters DecodingAhead::counters() const {
  std::lock_guard lock(state_->mutex);
  return state_->counters;
}

}  // namespace kestrax
