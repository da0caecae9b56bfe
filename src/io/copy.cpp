#include "io/copy.h"

#include <algorithm>

#include "core/run.h"

namespace kestrax {

namespace {

void copy_chunks(Run& run, const File& source, uint32_t size) {
  uint8_t* buffer = run.io_buffer.data();
  const CopyMode& mode = run.copy;
  uint32_t remaining = size;
  while (remaining > 0) {
    uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(remaining, kIoBufferSize));
    remaining -= chunk;
    ssize_t n = source.read(buffer, chunk);
    if (n < 0) read_error();
    // A source that ends early still gives up the bytes it has before the run ends.
    uint16_t got = static_cast<uint16_t>(n);
    bool more = remaining > 0 || got < chunk;
    if (got > 0) {
      if (mode.processor.process &&
          !mode.processor.process(run, mode.processor.context, got, more)) {
        premature_end();
      }
      if (mode.writer_stores) write_output(run, buffer, got);
    }
    if (got < chunk) premature_end();
  }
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

void write_output(Run& run, const void* data, size_t length) {
  switch (run.output.file.write(data, length)) {
    case File::WriteOutcome::done:
      return;
    case File::WriteOutcome::no_space:
      no_space();
    case File::WriteOutcome::failed:
      write_error();
  }
}

void write_list_memory(Run& run, size_t count) {
  count = std::min(count, kListMemorySize);
  size_t first = std::min(count, kIoBufferSize);
  write_output(run, run.list_memory.data(), first);
  if (count > first) write_output(run, run.list_memory.data() + kIoBufferSize, count - first);
}

void poll_cancel(Run& run) {
  if (run.host.escape_pressed()) cancelled();
}

}  // namespace kestrax
