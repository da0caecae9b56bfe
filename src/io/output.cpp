#include "io/output.h"

#include <cstring>

#include "decompress/adapter.h"
#include "driver/run.h"
#include "io/console.h"
#include "io/copy.h"
#include "io/names.h"

namespace kestrax {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Creates the current output or reports why not; the counters follow the outcome.
bool open_new_output(Run& run, File file) {
  if (!file.is_open()) {
    run.out(" **ERROR** Can't create file ");
    ++run.stats.errors;
    run.exit_code = 4;
    return false;
  }
  run.output = std::move(file);
  ++run.stats.extracted;
  return true;
}

class ExtractServices final : public Services {
 public:
  bool create_output(Run& run, uint8_t* name, size_t max_length) override;
  void copy_to_output(Run& run, uint32_t size, uint32_t offset) override {
    extract_copy(run, size, offset);
  }
  void copy_by_reader(Run& run, uint32_t, uint32_t, ReaderCopy copy) override {
    copy.produce(run, copy.context);
    if (run.copy_closes_output) close_output(run);
  }
  void select_stored(Run& run) override {
    run.processor = {};
    run.writer_stores = true;
  }
  void select_decompress(Run& run) override { extract_select_decompress(run); }
  void init_zlib(Run& run) override { extract_init_zlib(run); }
  void init_lzss(Run& run) override { extract_init_lzss(run); }
};

bool ExtractServices::create_output(Run& run, uint8_t* stored, size_t max_length) {
  poll_cancel(run);
  size_t length = strnlen(reinterpret_cast<const char*>(stored), max_length);
  std::string& name = run.name_work;
  name.assign(reinterpret_cast<const char*>(stored), length);

  // A drive letter becomes a directory of its own.
  if (name.size() >= 2 && name[1] == ':') name[1] = '$';
  // Parent references could leave the current directory.
  for (size_t i = 0; i + 2 < name.size(); ++i) {
    bool at_start = i == 0 || is_separator(name[i - 1]);
    if (at_start && name[i] == '.' && name[i + 1] == '.' && is_separator(name[i + 2])) {
      name[i] = '$';
      name[i + 1] = '$';
    }
  }
  size_t lead = 0;
  while (lead < name.size() && is_separator(name[lead])) ++lead;
  name.erase(0, lead);
  if (run.name_conversion) convert_name(reinterpret_cast<uint8_t*>(name.data()), name.size());

  std::string& path = run.path_work;
  path.assign(name);
  for (size_t i = 0; i < name.size(); ++i) {
    if (!is_separator(name[i])) continue;
    name[i] = '\\';
    path[i] = '/';
  }
  run.output_tree.make_directories(path);

  // The caller's buffer keeps the path used, as far as it has room.
  size_t keep = std::min(name.size(), max_length);
  std::memcpy(stored, name.data(), keep);
  if (keep < max_length) stored[keep] = 0;

  run.out("\r\n");
  run.out(name);
  return open_new_output(run, run.output_tree.create(path));
}

}  // namespace

Services& extract_services() {
  static ExtractServices services;
  return services;
}

bool create_output(Run& run, uint8_t* name, size_t max_length) {
  return run.services->create_output(run, name, max_length);
}

void set_numbered_extension(Run& run, const char extension[3]) {
  run.numbered_extension = {'.', extension[0], extension[1], extension[2]};
}

void create_numbered_output(Run& run) {
  char name[32];
  std::string digits;
  append_decimal(digits, run.numbered_counter++, false);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  std::string text = "FX" + digits + std::string(run.numbered_extension.data(), 4);
  std::memcpy(name, text.c_str(), text.size() + 1);
  if (!create_output(run, reinterpret_cast<uint8_t*>(name), text.size())) {
    fatal_exit(" **ERROR** Can't create file ", 4);
  }
}

bool create_plain_output(Run& run, const std::string& name) {
  return open_new_output(run, create_new(name));
}

void close_output(Run& run) {
  if (!run.output.is_open()) return;
  if (run.container_time) run.output.set_modification_time(*run.container_time);
  run.output.close();
}

bool is_short_name(const uint8_t* path, size_t length) {
  if (length > 80) return false;
  size_t limit = 8, count = 0;
  for (size_t i = 0; i < length && path[i] != 0; ++i) {
    uint8_t c = path[i];
    if (c == '\\' || c == '/') {
      limit = 8;
      count = 0;
    } else if (c == '.') {
      limit = 3;
      count = 0;
    } else {
      if (count == limit) return false;
      ++count;
    }
  }
  return true;
}

}  // namespace kestrax
