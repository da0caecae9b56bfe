// Copying stored bytes to the current output in chunks, writes, and the ESC poll.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrax {

struct Run;
class File;
struct ChunkProcessor;
struct ReaderCopy;

// Copies size bytes from the offset of the current input to the current output.
void copy_to_output(Run& run, uint32_t size, uint32_t offset);
// The extracting copy behind copy_to_output.
void extract_copy(Run& run, uint32_t size, uint32_t offset);
// The chunk loop alone, from the source's current position; neither file is closed.
void copy_from_file(Run& run, const File& source, uint32_t size);
void set_copy_closes_output(Run& run, bool on);

// A file whose bytes the reader makes itself (blocks it decodes in memory and writes):
// extracting runs the producer into the current output and closes it as a copy does;
// listing shows it like a copy of size bytes from offset.
void copy_by_reader(Run& run, uint32_t size, uint32_t offset, ReaderCopy copy);

void select_stored(Run& run);
// A reader's own processing of each chunk before the stored writer writes it.
void set_chunk_processor(Run& run, ChunkProcessor processor);

void write_output(Run& run, const void* data, size_t length);
void write_list_memory(Run& run, size_t count);

// ESC waiting at the keyboard ends the run.
void poll_cancel(Run& run);

}  // namespace kestrax
