#include "io/copy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>

#include "core/run.h"

namespace kestrax {

namespace {

// Buffered pieces stay this small: a buffer that fits in the processor's cache copied 1 GiB
// in 0.29 s, one of 1 MiB in 0.87 s.
constexpr size_t kBufferedPiece = size_t{128} << 10;

void decide_stored_copy(Run& run) {
  OutputState& output = run.output;
  uint64_t allowance = buffered_copy_allowance(output.directory);
  output.stored_copy = allowance > 0 ? StoredCopy::buffered : StoredCopy::by_system;
  output.buffered_left = allowance;
}

// A stored copy that no chunk processor sees: by the system from file to file, or through a
// buffer where that is faster, and through the buffer wherever the system refuses. The
// rules stay those of the chunk loop: what the source has is written before a premature end.
void copy_stored(Run& run, const File& source, uint64_t size) {
  OutputState& output = run.output;
  if (output.stored_copy == StoredCopy::undecided) decide_stored_copy(run);
  uint64_t remaining = size;
  bool refused = false;
  while (remaining > 0) {
    if (output.stored_copy == StoredCopy::buffered && output.buffered_left == 0) {
      output.stored_copy = StoredCopy::by_system;
    }
    if (!refused && output.stored_copy == StoredCopy::by_system) {
      ssize_t n = source.copy_to(output.file, static_cast<size_t>(remaining));
      if (n > 0) {
        remaining -= static_cast<uint64_t>(n);
        note_progress(run, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) no_space();
      // Refused, or nothing copied: reads and writes tell a premature end, a read error
      // or a write error apart.
      refused = true;
    }
    uint8_t* buffer = output_block(run);
    size_t capacity = kBufferedPiece;
    if (!buffer) {
      buffer = run.io_buffer.data();
      capacity = kIoBufferSize;
    }
    uint64_t piece64 = std::min<uint64_t>(remaining, capacity);
    if (!refused) piece64 = std::min(piece64, output.buffered_left);
    size_t piece = static_cast<size_t>(piece64);
    ssize_t n = source.read(buffer, piece);
    if (n < 0) read_error();
    size_t got = static_cast<size_t>(n);
    if (got > 0) {
      write_output(run, buffer, got);
      note_progress(run, got);
      if (!refused) output.buffered_left -= got;
    }
    if (got < piece) premature_end();
    remaining -= got;
  }
}

}  // namespace

void copy_chunks(Run& run, const File& source, uint64_t size, const ChunkMode& mode) {
  if (!mode.processor.process && mode.writer_stores && !run.output.passed_over &&
      run.output.file.is_open()) {
    copy_stored(run, source, size);
    return;
  }
  uint8_t* buffer = run.io_buffer.data();
  uint64_t remaining = size;
  while (remaining > 0) {
    uint16_t chunk = static_cast<uint16_t>(std::min<uint64_t>(remaining, kIoBufferSize));
    remaining -= chunk;
    ssize_t n = source.read(buffer, chunk);
    if (n < 0) {
      flush_output(run);
      read_error();
    }
    // A source that ends early still gives up the bytes it has before the run ends.
    uint16_t got = static_cast<uint16_t>(n);
    bool more = remaining > 0 || got < chunk;
    if (got > 0) {
      if (mode.processor.process &&
          !mode.processor.process(run, mode.processor.context, got, more)) {
        flush_output(run);
        premature_end();
      }
      if (mode.writer_stores) write_output(run, buffer, got);
      note_progress(run, got);
    }
    if (got < chunk) {
      flush_output(run);
      premature_end();
    }
  }
  // Decoded bytes never wait beyond the copy that made them.
  flush_output(run);
}

void copy_from_file(Run& run, const File& source, uint64_t size) {
  copy_chunks(run, source, size, {});
}

void extract_piece(Run& run, const Piece& piece) {
  const File& source = piece.source ? *piece.source : *run.input.current;
  const Method& method = piece.method;
  if (method.kind == MethodKind::own) {
    // The decoder reads what it needs itself, from the piece's source.
    const File* current = run.input.current;
    run.input.current = &source;
    method.own->decode(run, piece);
    run.input.current = current;
    return;
  }
  if (piece.size == 0) return;
  if (!source.seek(piece.offset)) read_error();
  ChunkMode mode;
  if (method.kind != MethodKind::stored) {
    use_decoder(run, method.kind == MethodKind::lzss ? Decoder::lzss : Decoder::zlib);
    if (method.kind == MethodKind::lzss) {
      set_member_size(run, static_cast<uint32_t>(std::min<uint64_t>(piece.size, UINT32_MAX)));
    }
    mode = decompressing_mode();
  }
  copy_chunks(run, source, piece.size, mode);
}

void copy_piece(Run& run, const Piece& piece) {
  run.sink->copy_piece(run, piece);
}

void copy_to_output(Run& run, const Piece& piece) {
  copy_piece(run, piece);
  close_output(run);
}

const File* decode_to_temp_output(Run& run, const Piece& piece) {
  const File* temp = open_temp_output(run);
  if (!temp) return nullptr;
  extract_piece(run, piece);
  close_output(run);
  return temp;
}

const char* method_name(const Method& method) {
  switch (method.kind) {
    case MethodKind::stored:
      return "stored";
    case MethodKind::zlib:
      return "zlib";
    case MethodKind::lzss:
      return "lzss";
    case MethodKind::own:
      break;
  }
  return method.own->name();
}

const char* listed_method_name(const Method& method) {
  return method.kind == MethodKind::own ? method.own->listed_method() : method_name(method);
}

namespace {

void write_now(Run& run, const void* data, size_t length) {
  switch (run.output.file.write(data, length)) {
    case File::WriteOutcome::done:
      return;
    case File::WriteOutcome::no_space:
      no_space();
    case File::WriteOutcome::failed:
      write_error();
  }
}

}  // namespace

void write_output(Run& run, const void* data, size_t length) {
  if (run.output.passed_over) return;
  if (run.output.pending > 0) flush_output(run);
  write_now(run, data, length);
}

uint8_t* output_block(Run& run) {
  OutputState& output = run.output;
  if (!output.block && !output.block_unavailable) {
    output.block.reset(new (std::nothrow) uint8_t[kOutputBlockSize]);
    output.block_unavailable = !output.block;
  }
  return output.block.get();
}

void flush_output(Run& run) {
  OutputState& output = run.output;
  size_t pending = output.pending;
  if (pending == 0) return;
  output.pending = 0;
  if (!output.passed_over) write_now(run, output.block.get(), pending);
}

void write_list_memory(Run& run, size_t count) {
  count = std::min(count, kListMemorySize);
  size_t first = std::min(count, kIoBufferSize);
  write_output(run, run.creation.list.data(), first);
  if (count > first) write_output(run, run.creation.list.data() + kIoBufferSize, count - first);
}

namespace {

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kProgressAfter = 1'000'000'000;  // a run that takes longer than a second
constexpr int64_t kProgressEvery = 100'000'000;    // at most ten times a second

std::string mib(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

void note_progress(Run& run, size_t bytes) {
  Progress& p = run.progress;
  if (!p.decided) {
    p.decided = true;
    // A log on the terminal shows the progress by itself; a quiet run or a listing none.
    p.enabled = !run.output.quiet && !run.listing_for_scripts && !run.host.log_is_terminal() &&
                run.host.console_is_terminal();
    p.start = p.last = now_ns();
    int64_t size = run.input.container.is_open() ? run.input.container.size() : -1;
    p.total = size > 0 ? static_cast<uint64_t>(size) : 0;
  }
  p.bytes += bytes;
  if (!p.enabled) return;
  int64_t now = now_ns();
  if (now - p.start < kProgressAfter || now - p.last < kProgressEvery) return;
  p.last = now;
  double seconds = static_cast<double>(now - p.start) / 1e9;
  std::string line = "\r" + std::to_string(run.stats.extracted) + " files, " + mib(p.bytes);
  if (p.total > 0) line += " of " + mib(p.total);
  line += " MiB, " + mib(static_cast<uint64_t>(static_cast<double>(p.bytes) / seconds)) + " MiB/s";
  size_t width = line.size();
  if (width < p.width + 1) line.append(p.width + 1 - width, ' ');
  p.width = width - 1;
  p.shown = true;
  run.console(line);
}

void end_progress(Run& run) {
  Progress& p = run.progress;
  if (!p.shown) return;
  p.shown = false;
  run.console("\r" + std::string(p.width, ' ') + "\r");
}

void poll_cancel(Run& run) {
  if (run.host.escape_pressed()) cancelled();
}

}  // namespace kestrax
