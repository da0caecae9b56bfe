#include "io/input.h"

#include "driver/run.h"

namespace kestrax {

void premature_end() {
  fatal_exit("\r\n**ERROR** Premature end of file ", 4);
}

File open_input(std::string_view name) {
  return open_existing(name);
}

ReadResult read_into(Run& run, void* destination, uint32_t count, bool strict) {
  ssize_t n = run.input->read(destination, count);
  bool ok = n >= 0 && static_cast<uint32_t>(n) == count;
  if (!ok && strict) premature_end();
  return {n < 0 ? 0u : static_cast<uint32_t>(n), ok};
}

const uint8_t* read_strict(Run& run, uint32_t count) {
  if (count > kIoBufferSize) premature_end();
  read_into(run, run.io.data(), count, true);
  return run.io.data();
}

ReadResult read_lenient(Run& run, uint32_t count) {
  if (count > kIoBufferSize) return {0, false};
  return read_into(run, run.io.data(), count, false);
}

bool seek_input(Run& run, uint32_t offset) {
  return run.input->seek(offset);
}
bool seek_file(const File& file, uint32_t offset) {
  return file.seek(offset);
}
bool seek_companion(Run& run, uint32_t offset) {
  return run.companion.seek(offset);
}
int64_t seek_input_end(Run& run) {
  return run.input->seek_end();
}
int64_t seek_input_from_end(Run& run, int32_t distance) {
  return run.input->seek_from_end(distance);
}

}  // namespace kestrax
