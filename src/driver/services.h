// The sinks that readers hand their stored files to: extracting to files, and listing
// (VIEW, and the listings for scripts), where each piece becomes one line or record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/run.h"
#include "driver/parallel.h"

namespace kestrax {

// The stored name in the buffer, converted where --names asks, becomes the safe paths in
// run.output (name_work echoed, path_work made) and, as far as there is room, the buffer's
// text; whether it is selected sets passed_over.
void take_stored_name(Run& run, uint8_t* stored, size_t max_length);

class ExtractSink final : public Sink {
 public:
  ExtractSink();
  ~ExtractSink() override;
  bool create_output(Run& run, uint8_t* name, size_t max_length) override;
  void copy_piece(Run& run, const Piece& piece) override;
  void closing_output(Run& run) override;
  // Worker threads decode the pieces of the run's container ahead of its walk (read as the
  // row, negative: detected); the walk takes their bytes where they are the same pieces.
  void decode_ahead(const Run& run, int row, unsigned workers, uint64_t memory);
  // Stops them and waits for them; an output made ahead keeps what the walk has reached.
  void end_decoding_ahead(Run& run);
  const DecodingAhead* decoding_ahead() const { return ahead_.get(); }
  DecodingAhead* decoding_ahead() { return ahead_.get(); }

 private:
  // The current output was made ahead: the pieces written into it, and how many of them,
  // and of their bytes, the walk has reached.
  struct Prefilled {
    std::vector<DecodingAhead::Made::Span> pieces;
    size_t reached;
    uint64_t bytes;
    int fd;
  };
  // The output made ahead holds only what the walk has reached, and the walk writes on.
  void unfill(Run& run);
  std::unique_ptr<DecodingAhead> ahead_;
  std::optional<Prefilled> prefilled_;
};

// --to-stdout: each stored file's decoded bytes to standard output, one after another; the
// log names them as an extraction does, and nothing is created.
class StdoutSink final : public Sink {
 public:
  bool create_output(Run& run, uint8_t* name, size_t max_length) override;
  void copy_piece(Run& run, const Piece& piece) override;
};

// What every listing shares: the walk goes on as in an extraction, but each piece of a
// stored file is listed instead of copied.
class ListingSink : public Sink {
 public:
  bool create_output(Run& run, uint8_t* name, size_t max_length) override;
  void copy_piece(Run& run, const Piece& piece) override;

 protected:
  virtual void list(Run& run, const Piece& piece) = 0;
  // The stored name of the last create, and the name listed: the same, or with --names the
  // converted one (which the selection matches, as in an extraction).
  std::string stored_name_;
  std::string listed_name_;
};

// VIEW: method mark, offset, size and name, one line each.
class ViewSink final : public ListingSink {
 public:
  explicit ViewSink(bool decimal = false);

 private:
  void list(Run& run, const Piece& piece) override;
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
class ScriptListSink final : public ListingSink {
 public:
  explicit ScriptListSink(ScriptListing& listing) : listing_(listing) {}

 private:
  void list(Run& run, const Piece& piece) override;
  ScriptListing& listing_;
};

}  // namespace kestrax
