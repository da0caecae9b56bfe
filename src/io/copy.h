// Copying stored bytes to the current output in chunks, writes, and the ESC poll.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrax {

struct Run;
class File;

// Two blocks of 8000 bytes: the writers' file lists.
constexpr size_t kListMemorySize = 16000;
using ListMemory = std::array<uint8_t, kListMemorySize>;

// A reader's own processing of each copied chunk (in place, in the IoBuffer). False ends
// the copy with the premature-end error.
struct ChunkProcessor {
  bool (*process)(Run& run, void* context, uint16_t length, bool more) = nullptr;
  void* context = nullptr;
};

// How one copy treats the bytes it reads: the stored writer, optionally after a chunk
// processor; or the processor alone when it writes what it makes (decompression).
struct ChunkMode {
  ChunkProcessor processor;
  bool writer_stores = true;
};

// A line on the console terminal for runs that take a while: files done and bytes copied.
struct Progress {
  bool decided = false;  // whether the run shows it is known
  bool enabled = false;
  bool shown = false;
  int64_t start = 0;  // steady clock, nanoseconds
  int64_t last = 0;
  uint64_t bytes = 0;
  uint64_t total = 0;  // the container's size
  size_t width = 0;    // of the line shown last
};
// Counts copied bytes and now and then shows the progress line.
void note_progress(Run& run, size_t bytes);
// Erases the progress line.
void end_progress(Run& run);

// ---- The copy itself ----

// The chunk loop alone, from the source's current position; neither file is closed.
void copy_from_file(Run& run, const File& source, uint64_t size);
// The same through a chunk processor of the caller's.
void copy_chunks(Run& run, const File& source, uint64_t size, const ChunkMode& mode);

// Writes to the current output, after the bytes that wait in the output block.
void write_output(Run& run, const void* data, size_t length);

// The run's output block of kOutputBlockSize bytes (OutputState), or nullptr when there is
// no memory for it (then copies work in IoBuffer-sized pieces).
constexpr size_t kOutputBlockSize = size_t{1} << 20;
uint8_t* output_block(Run& run);
// Writes the bytes that wait in the output block to the current output.
void flush_output(Run& run);
void write_list_memory(Run& run, size_t count);

// ESC waiting at the keyboard ends the run.
void poll_cancel(Run& run);

}  // namespace kestrax
