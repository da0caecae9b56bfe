#include "io/copy.h"

#include <algorithm>
#include <cerrno>

#include "driver/run.h"
#include "io/input.h"
#include "io/output.h"

namespace kestrax {

namespace {

void copy_chunks(Run& run, const File& source, uint32_t size) {
  uint32_t remaining = size;
  while (remaining > 0) {
    uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(remaining, kIoBufferSize));
    remaining -= chunk;
    ssize_t n = source.read(run.io.data(), chunk);
    if (n < 0) fatal_exit("**ERROR** Read error ", 4);
    // A source that ends early still gives up the bytes it has before the run ends.
    uint16_t got = static_cast<uint16_t>(n);
    bool more = remaining > 0 || got < chunk;
    if (got > 0) {
      if (run.processor.process && !run.processor.process(run, run.processor.context, got, more)) {
        premature_end();
      }
      if (run.writer_stores) write_output(run, run.io.data(), got);
    }
    if (got < chunk) premature_end();
  }
}

}  // namespace

void copy_to_output(Run& run, uint32_t size, uint32_t offset) {
  run.services->copy_to_output(run, size, offset);
}

void extract_copy(Run& run, uint32_t size, uint32_t offset) {
  if (size == 0) {
    if (run.copy_closes_output) close_output(run);
    return;
  }
  run.input->seek(offset);
  copy_chunks(run, *run.input, size);
  if (run.copy_closes_output) close_output(run);
}

void copy_from_file(Run& run, const File& source, uint32_t size) {
  copy_chunks(run, source, size);
}

void set_copy_closes_output(Run& run, bool on) {
  run.copy_closes_output = on;
}

void copy_by_reader(Run& run, uint32_t size, uint32_t offset, ReaderCopy copy) {
  run.services->copy_by_reader(run, size, offset, copy);
}

void select_stored(Run& run) {
  run.services->select_stored(run);
}

void set_chunk_processor(Run& run, ChunkProcessor processor) {
  run.processor = processor;
  run.writer_stores = true;
}

void write_output(Run& run, const void* data, size_t length) {
  int error = 0;
  size_t written = run.output.write(data, length, &error);
  if (written == length) return;
  // A file that cannot grow any further has run out of room like a full disk.
  if (error == 0 || error == ENOSPC || error == EDQUOT || error == EFBIG) {
    fatal_exit("**ERROR** No space on destination drive ", 4);
  }
  fatal_exit("**ERROR** Write error ", 4);
}

void write_list_memory(Run& run, size_t count) {
  count = std::min(count, kListMemorySize);
  size_t first = std::min(count, kIoBufferSize);
  write_output(run, run.list_memory.data(), first);
  if (count > first) write_output(run, run.list_memory.data() + kIoBufferSize, count - first);
}

void poll_cancel(Run& run) {
  if (run.host.escape_pressed()) fatal_exit("\r\nOperation cancelled", 2);
}

}  // namespace kestrax
