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

// A stored copy that no chunk processor sees: the system copies from file to file where
// it can, else the bytes pass through the output block in large pieces. The rules stay
// those of the chunk loop: what the source has is written before a premature end.
void copy_stored(Run& run, const File& source, uint32_t size) {
  uint32_t remaining = size;
  bool by_system = true;
  while (remaining > 0) {
    if (by_system) {
      ssize_t n = source.copy_to(run.output.file, remaining);
      if (n > 0) {
        remaining -= static_cast<uint32_t>(n);
        note_progress(run, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) no_space();
      // Refused, or nothing copied: reads and writes tell a premature end, a read error
      // or a write error apart.
      by_system = false;
    }
    uint8_t* buffer = output_block(run);
    size_t capacity = kOutputBlockSize;
    if (!buffer) {
      buffer = run.io_buffer.data();
      capacity = kIoBufferSize;
    }
    uint32_t piece = static_cast<uint32_t>(std::min<size_t>(remaining, capacity));
    ssize_t n = source.read(buffer, piece);
    if (n < 0) read_error();
    uint32_t got = static_cast<uint32_t>(n);
    if (got > 0) {
      write_output(run, buffer, got);
      note_progress(run, got);
    }
    if (got < piece) premature_end();
    remaining -= got;
  }
}

void copy_chunks(Run& run, const File& source, uint32_t size) {
  const CopyMode& mode = run.copy;
  if (!mode.processor.process && mode.writer_stores && !run.output.passed_over &&
      run.output.file.is_open()) {
    copy_stored(run, source, size);
    return;
  }
  uint8_t* buffer = run.io_buffer.data();
  uint32_t remaining = size;
  while (remaining > 0) {
    uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(remaining, kIoBufferSize));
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

}  // namespace

void copy_to_output(Run& run, uint32_t size, uint32_t offset) {
  run.services->copy_to_output(run, size, offset);
}

void extract_copy(Run& run, uint32_t size, uint32_t offset) {
  if (size > 0) {
    if (!run.input.current->seek(offset)) read_error();
    copy_chunks(run, *run.input.current, size);
  }
  if (run.copy.closes_output) close_output(run);
}

void copy_from_file(Run& run, const File& source, uint32_t size) {
  copy_chunks(run, source, size);
}

void set_copy_closes_output(Run& run, bool on) {
  run.copy.closes_output = on;
}

void copy_by_reader(Run& run, uint32_t size, uint32_t offset, ReaderCopy copy) {
  run.services->copy_by_reader(run, size, offset, copy);
}

void set_decoded_size(Run& run, uint32_t size) {
  run.services->set_decoded_size(run, size);
}

void select_stored(Run& run) {
  run.services->select_stored(run);
}

void extract_select_stored(Run& run) {
  run.copy.processor = {};
  run.copy.writer_stores = true;
}

void set_chunk_processor(Run& run, ChunkProcessor processor) {
  run.copy.processor = processor;
  run.copy.writer_stores = true;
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
  write_output(run, run.list_memory.data(), first);
  if (count > first) write_output(run, run.list_memory.data() + kIoBufferSize, count - first);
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
