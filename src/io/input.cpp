/*
 * Reads go through a File that run.input.current points to, and it must be set before they are
 * called. Short reads and errors end in read_into, where strict callers end the run and lenient
 * ones get the count. The buffered forms share the one IoBuffer, so a returned pointer shows its
 * bytes only until the next such read.
 */
#include "io/input.h"

#include <algorithm>
#include <cerrno>

#include "core/run.h"

namespace kestrax {

File open_input(Run& run, std::string_view name) {
  File file = open_existing(name);
  if (!file.is_open()) {
    // Taken at once, before building the string can change errno.
    int error = errno;
    std::string line(name);
    line += ": ";
    line += open_failure_reason(error);
    run.host.diagnose(line);
  }
  return file;
}

ReadResult read_into(Run& run, void* destination, uint32_t count, bool strict) {
  ssize_t n = run.input.current->read(destination, count);
  bool ok = n >= 0 && static_cast<uint32_t>(n) == count;
  if (!ok && strict) premature_end();
  // An error gives count 0 and not -1, so callers can use the count as a length.
  return {n < 0 ? 0u : static_cast<uint32_t>(n), ok};
}

uint8_t* read_strict(Run& run, uint32_t count) {
  // A larger count would write past the 8000 bytes of the buffer.
  if (count > kIoBufferSize) premature_end();
  read_into(run, run.io_buffer.data(), count, true);
  return run.io_buffer.data();
}

ReadResult read_lenient(Run& run, uint32_t count) {
  if (count > kIoBufferSize) return {0, false};
  return read_into(run, run.io_buffer.data(), count, false);
}

uint8_t* read_strict_at(Run& run, uint64_t offset, uint32_t count) {
  if (!run.input.current->seek(offset)) read_error();
  return read_strict(run, count);
}

ReadResult read_lenient_at(Run& run, uint64_t offset, uint32_t count) {
  if (!run.input.current->seek(offset)) read_error();
  return read_lenient(run, count);
}

bool seek_input(Run& run, uint32_t offset) {
  return run.input.current->seek(offset);
}
bool seek_file(const File& file, uint32_t offset) {
  return file.seek(offset);
}
bool seek_companion(Run& run, uint32_t offset) {
  return run.input.companion.seek(offset);
}
int64_t seek_input_end(Run& run) {
  return run.input.current->seek_end();
}
int64_t seek_input_from_end(Run& run, int32_t distance) {
  return run.input.current->seek_from_end(distance);
}

uint64_t container_size(Run& run) {
  // Asking for the size leaves the input at its end; seek before reading on.
  int64_t size = seek_input_end(run);
  if (size < 0) read_error();
  return static_cast<uint64_t>(size);
}

uint32_t container_end(Run& run) {
  return static_cast<uint32_t>(std::min<uint64_t>(container_size(run), UINT32_MAX));
}

std::string_view container_file_name(const Run& run) {
  std::string_view name = run.input.container_name;
  size_t cut = name.find_last_of("\\/");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace kestrax
