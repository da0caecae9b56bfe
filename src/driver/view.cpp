#include "driver/view.h"

#include <cstring>

#include "decompress/adapter.h"
#include "driver/run.h"
#include "io/console.h"
#include "io/copy.h"
#include "io/names.h"

namespace kestrax {

namespace {

constexpr size_t kDecimalField = 14;

void append_decimal_field(std::string& line, uint32_t value) {
  size_t start = line.size();
  append_decimal(line, value);
  size_t width = line.size() - start;
  line.insert(start, kDecimalField - width, ' ');
}

// One line of the listing, written in one piece.
void print_line(Run& run, uint32_t size, uint32_t offset) {
  std::string& line = run.scratch_line;
  line.clear();
  line += run.view_method_mark;
  if (run.view_decimal) {
    append_decimal_field(line, offset);
    append_decimal_field(line, size);
  } else {
    line += ' ';
    append_hex32(line, offset);
    line += ' ';
    append_hex32(line, size);
  }
  line += ' ';
  line += run.view_name;
  line += "\r\n";
  run.out(line);
}

class ViewServices final : public Services {
 public:
  bool create_output(Run& run, uint8_t* name, size_t max_length) override {
    poll_cancel(run);
    size_t length = strnlen(reinterpret_cast<const char*>(name), max_length);
    run.view_name.assign(reinterpret_cast<const char*>(name), length);
    convert_name(reinterpret_cast<uint8_t*>(run.view_name.data()), length);
    return true;
  }

  void copy_to_output(Run& run, uint32_t size, uint32_t offset) override {
    // A reader that decompresses its directory into the temporary output reads it back to
    // find its entries; that copy is made, so that the entries can be listed.
    if (run.temp_output && run.output.is_open()) {
      prepare_view_copy_decoder(run);
      extract_copy(run, size, offset);
      return;
    }
    print_line(run, size, offset);
  }

  void copy_by_reader(Run& run, uint32_t size, uint32_t offset, ReaderCopy) override {
    print_line(run, size, offset);
  }

  // The copy mode is still set for the copies above; the marks are what VIEW shows.
  void select_stored(Run& run) override {
    run.view_method_mark = ' ';
    run.processor = {};
    run.writer_stores = true;
  }
  void select_decompress(Run& run) override {
    run.view_method_mark = run.view_decompress_mark;
    extract_select_decompress(run);
  }
  void init_zlib(Run& run) override { run.view_decoder = 'Z'; }
  void init_lzss(Run& run) override {
    run.view_decompress_mark = 'L';
    run.view_decoder = 'L';
  }
};

}  // namespace

Services& view_services() {
  static ViewServices services;
  return services;
}

}  // namespace kestrax
