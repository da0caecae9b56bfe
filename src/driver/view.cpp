#include <cstring>

#include "driver/services.h"
#include "io/console.h"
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

}  // namespace

ViewServices::ViewServices(bool decimal) : decimal_(decimal) {
  name_.reserve(512);
}

// One line of the listing, written in one piece.
void ViewServices::print_line(Run& run, uint32_t size, uint32_t offset) {
  std::string& line = run.scratch_line;
  line.clear();
  line += method_mark_;
  if (decimal_) {
    append_decimal_field(line, offset);
    append_decimal_field(line, size);
  } else {
    line += ' ';
    append_hex32(line, offset);
    line += ' ';
    append_hex32(line, size);
  }
  line += ' ';
  append_shown_name(run, line, name_);
  line += "\r\n";
  run.out(line);
}

bool ViewServices::create_output(Run& run, uint8_t* name, size_t max_length) {
  poll_cancel(run);
  size_t length = strnlen(reinterpret_cast<const char*>(name), max_length);
  name_.assign(reinterpret_cast<const char*>(name), length);
  convert_name(reinterpret_cast<uint8_t*>(name_.data()), length);
  return true;
}

void ViewServices::copy_to_output(Run& run, uint32_t size, uint32_t offset) {
  // A reader that decompresses its directory into the temporary output reads it back to
  // find its entries; that copy is made, so that the entries can be listed.
  if (run.decoder.temp_output && run.output.file.is_open()) {
    activate_decoder(run, decoder_);
    extract_copy(run, size, offset);
    return;
  }
  print_line(run, size, offset);
}

void ViewServices::copy_by_reader(Run& run, uint32_t size, uint32_t offset, ReaderCopy) {
  print_line(run, size, offset);
}

// The copy mode is still set for the copies above; the marks are what VIEW shows.
void ViewServices::select_stored(Run& run) {
  method_mark_ = ' ';
  extract_select_stored(run);
}

void ViewServices::select_decompress(Run& run) {
  method_mark_ = decompress_mark_;
  extract_select_decompress(run);
}

void ViewServices::init_zlib(Run&) {
  decoder_ = Decoder::zlib;
}

void ViewServices::init_lzss(Run&) {
  decompress_mark_ = 'L';
  decoder_ = Decoder::lzss;
}

void ViewServices::reader_abandoned(Run&) {
  decoder_ = Decoder::none;
}

}  // namespace kestrax
