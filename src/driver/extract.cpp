#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/services.h"

namespace kestrax {

bool ExtractServices::create_output(Run& run, uint8_t* stored, size_t max_length) {
  poll_cancel(run);
  OutputState& output = run.output;
  size_t length = strnlen(reinterpret_cast<const char*>(stored), max_length);
  std::string& name = output.name_work;
  name.assign(reinterpret_cast<const char*>(stored), length);
  output.passed_over = !is_selected(run, name);
  make_safe_paths(run);

  // The caller's buffer keeps the path used, as far as it has room.
  size_t keep = std::min(name.size(), max_length);
  std::memcpy(stored, name.data(), keep);
  if (keep < max_length) stored[keep] = 0;
  if (output.passed_over) return true;

  OutputTree::Created created = create_output_file(run);
  int error = errno;
  if (created.existed && output.existing == Existing::skip) {
    output.passed_over = true;
    return true;
  }
  if (!output.quiet) {
    std::string& echo = run.scratch_line;
    echo.assign("\r\n");
    append_shown_name(run, echo, name);
    run.out(echo);
  }
  if (!created.file.is_open()) diagnose_create_failure(run, created, error);
  return open_new_output(run, std::move(created.file));
}

void ExtractServices::copy_to_output(Run& run, uint32_t size, uint32_t offset) {
  if (!run.output.passed_over) extract_copy(run, size, offset);
}

void ExtractServices::copy_by_reader(Run& run, uint32_t, uint32_t, ReaderCopy copy) {
  if (run.output.passed_over) return;
  copy.produce(run, copy.context);
  if (run.copy.closes_output) close_output(run);
}

void ExtractServices::select_stored(Run& run) {
  extract_select_stored(run);
}

void ExtractServices::select_decompress(Run& run) {
  extract_select_decompress(run);
}

void ExtractServices::init_zlib(Run& run) {
  extract_init_zlib(run);
}

void ExtractServices::init_lzss(Run& run) {
  extract_init_lzss(run);
}

}  // namespace kestrax
