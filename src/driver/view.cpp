#include <cstring>

#include "driver/services.h"
#include "io/console.h"
#include "io/names.h"

namespace kestrax {

bool ListingServices::create_output(Run& run, uint8_t* name, size_t max_length) {
  poll_cancel(run);
  size_t length = strnlen(reinterpret_cast<const char*>(name), max_length);
  stored_name_.assign(reinterpret_cast<const char*>(name), length);
  decoded_size_.reset();
  run.output.passed_over = !is_selected(run, stored_name_);
  return true;
}

void ListingServices::list_selected(Run& run, uint32_t size, uint32_t offset) {
  if (!run.output.passed_over) list(run, size, offset);
}

void ListingServices::copy_to_output(Run& run, uint32_t size, uint32_t offset) {
  // A reader that decompresses its directory into the temporary output reads it back to
  // find its entries; that copy is made, so that the entries can be listed.
  if (run.decoder.temp_output && run.output.file.is_open()) {
    activate_decoder(run, decoder_);
    extract_copy(run, size, offset);
    return;
  }
  list_selected(run, size, offset);
}

void ListingServices::copy_by_reader(Run& run, uint32_t size, uint32_t offset, ReaderCopy) {
  list_selected(run, size, offset);
}

// The copy mode is still set for the copies above; the marks are what a listing shows.
void ListingServices::select_stored(Run& run) {
  method_mark_ = ' ';
  extract_select_stored(run);
}

void ListingServices::select_decompress(Run& run) {
  method_mark_ = decompress_mark_;
  extract_select_decompress(run);
}

void ListingServices::init_zlib(Run&) {
  decoder_ = Decoder::zlib;
}

void ListingServices::init_lzss(Run&) {
  decompress_mark_ = 'L';
  decoder_ = Decoder::lzss;
}

void ListingServices::reader_abandoned(Run&) {
  decoder_ = Decoder::none;
}

void ListingServices::set_decoded_size(Run&, uint32_t size) {
  decoded_size_ = size;
}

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
void ViewServices::list(Run& run, uint32_t size, uint32_t offset) {
  name_.assign(stored_name_);
  convert_name(reinterpret_cast<uint8_t*>(name_.data()), name_.size());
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

}  // namespace kestrax
