// The two implementations of the services that readers create and copy with: extracting
// to files, and listing (VIEW), where each create-and-copy pair becomes one line.
#pragma once

#include <string>

#include "core/run.h"

namespace kestrax {

class ExtractServices final : public Services {
 public:
  bool create_output(Run& run, uint8_t* name, size_t max_length) override;
  void copy_to_output(Run& run, uint32_t size, uint32_t offset) override;
  void copy_by_reader(Run& run, uint32_t size, uint32_t offset, ReaderCopy copy) override;
  void select_stored(Run& run) override;
  void select_decompress(Run& run) override;
  void init_zlib(Run& run) override;
  void init_lzss(Run& run) override;
};

class ViewServices final : public Services {
 public:
  explicit ViewServices(bool decimal = false);
  bool create_output(Run& run, uint8_t* name, size_t max_length) override;
  void copy_to_output(Run& run, uint32_t size, uint32_t offset) override;
  void copy_by_reader(Run& run, uint32_t size, uint32_t offset, ReaderCopy copy) override;
  void select_stored(Run& run) override;
  void select_decompress(Run& run) override;
  void init_zlib(Run& run) override;
  void init_lzss(Run& run) override;
  void reader_abandoned(Run& run) override;

 private:
  void print_line(Run& run, uint32_t size, uint32_t offset);

  bool decimal_;
  // The mark of the entries that follow, and the mark a decompressing copy gets.
  char method_mark_ = ' ';
  char decompress_mark_ = 'Z';
  // The decoder the reader last asked for, for the copies a listing still makes.
  Decoder decoder_ = Decoder::none;
  // The name of the last create.
  std::string name_;
};

}  // namespace kestrax
