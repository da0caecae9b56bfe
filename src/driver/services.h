// The implementations of the services that readers create and copy with: extracting to
// files, and listing (VIEW, and the listings for scripts), where each create-and-copy pair
// becomes one line or record.
#pragma once

#include <optional>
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

// What every listing shares: the walk goes on as in an extraction, but each stored file is
// listed instead of created, and only copies into the temporary output are made.
class ListingServices : public Services {
 public:
  bool create_output(Run& run, uint8_t* name, size_t max_length) override;
  void copy_to_output(Run& run, uint32_t size, uint32_t offset) override;
  void copy_by_reader(Run& run, uint32_t size, uint32_t offset, ReaderCopy copy) override;
  void select_stored(Run& run) override;
  void select_decompress(Run& run) override;
  void init_zlib(Run& run) override;
  void init_lzss(Run& run) override;
  void reader_abandoned(Run& run) override;
  void set_decoded_size(Run& run, uint32_t size) override;

 protected:
  // One stored file: its stored bytes' size and offset.
  virtual void list(Run& run, uint32_t size, uint32_t offset) = 0;

  // The mark of the entries that follow, and the mark a decompressing copy gets.
  char method_mark_ = ' ';
  char decompress_mark_ = 'Z';
  // The decoder the reader last asked for, for the copies a listing still makes.
  Decoder decoder_ = Decoder::none;
  // The stored name of the last create, and the size the next copy decodes to where the
  // reader says.
  std::string stored_name_;
  std::optional<uint32_t> decoded_size_;

 private:
  void list_selected(Run& run, uint32_t size, uint32_t offset);
};

// VIEW: method mark, offset, size and name, one line each.
class ViewServices final : public ListingServices {
 public:
  explicit ViewServices(bool decimal = false);

 private:
  void list(Run& run, uint32_t size, uint32_t offset) override;
  bool decimal_;
  std::string name_;
};

// What a listing for scripts keeps across the containers of a run: the records go to one
// place, and JSON puts them all in one array.
struct ScriptListing {
  ScriptListing(bool json_records, Host& to) : json(json_records), records(to) {}
  // Ends the listing. JSON closes its array; without a record it shows an empty one only
  // when a container was read, so that a container that cannot be read leaves nothing.
  void finish();

  bool json;
  Host& records;
  // The container being listed, as named on the command line; with several, each TSV
  // record names it too.
  std::string container;
  bool several = false;
  bool container_read = false;
  bool first = true;
  bool finished = false;
};

// --list: one record per stored file for scripts, tab-separated or JSON.
class ScriptListServices final : public ListingServices {
 public:
  explicit ScriptListServices(ScriptListing& listing) : listing_(listing) {}

 private:
  void list(Run& run, uint32_t size, uint32_t offset) override;
  ScriptListing& listing_;
};

}  // namespace kestrax
