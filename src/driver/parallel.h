// Decoding ahead of the writer. The run's walk goes on as always, on the run's own thread:
// it creates every output, writes every byte and prints every line. Beside it, a second walk
// of the same container with a sink that only counts finds the pieces to come, and worker
// threads decode them into memory. When the run's walk hands its sink the k-th piece, the
// sink takes the bytes decoded ahead only if the walk ahead's k-th piece is the same piece
// (place, size, method, decoded size, item name) and its decode was clean (no error, nothing
// reported); otherwise it decodes the piece itself, as one thread does. So the log, the
// files and the exit code are one thread's, whatever the workers did or failed to do.
// A worker decodes into memory that holds at most the piece's decoded size (or, where the
// format does not tell it, a multiple of its stored size): a piece that decodes to more is
// the writer's again, and no piece held ever exceeds the budget.
//
// Small stored files are made ahead as well: a worker creates the file where the walk will
// create it, in a directory that exists by then, and writes its pieces. When the run's walk
// creates that output, its sink takes the file as if it had just made it and each piece as
// written, while the walk's pieces are the ones the worker wrote. A file is made ahead only
// where no earlier file still to come has its name or a directory of its name, or a directory
// of its path as its name, so that one thread's order decides what exists when. A file that
// could not be made ahead (its name exists, its directory is not there yet, its data is cut
// short) is the writer's, which meets what one thread meets. Files made ahead and not taken
// are removed, also by a signal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "io/host.h"

namespace kestrax {

struct Run;
struct Piece;

class DecodingAhead {
 public:
  // Starts the walk ahead over the run's open container, read as the row's format (negative:
  // as detection finds it), with the run's selection; at most `workers` threads decode, and
  // the bytes they hold at a time (decoded, not yet written) stay within `memory`.
  // Files are made ahead when the run would not replace existing ones.
  DecodingAhead(const Run& run, int row, unsigned workers, uint64_t memory);
  // Stops every thread and waits for it; nothing decoded is kept.
  ~DecodingAhead();
  DecodingAhead(const DecodingAhead&) = delete;
  DecodingAhead& operator=(const DecodingAhead&) = delete;

  // The run's walk hands its sink the next piece of the output created last. True when the
  // piece's decoded bytes were written to the run's output; false when the caller copies it
  // as without this object.
  bool write_next(Run& run, const Piece& piece);
  // A file made ahead for the stored file the run's walk begins (every create, passed over or
  // not, is told here once, with its names in run.output), and the pieces written into it.
  struct Made {
    struct Span {
      uint64_t offset;
      uint64_t size;
    };
    AheadFile file;
    std::vector<Span> pieces;
  };
  std::optional<Made> next_output(Run& run);

  // The writer waits for each file that can be made ahead instead of making it itself, so
  // that tests see files made ahead whatever the threads' timing.
  void make_every_file_ahead();

  // The run's walk went another way than the walk ahead can follow (a create failed):
  // nothing more is taken from it.
  void stop();

  // What happened, for tests and measurements.
  struct Counters {
    uint64_t written = 0;    // pieces whose bytes came from a worker
    uint64_t decoded = 0;    // decodes the workers finished cleanly
    uint64_t refused = 0;    // decodes that failed or reported something, left to the writer
    uint64_t peak_held = 0;  // the most bytes set aside for decodes at one time
    uint64_t made = 0;       // files made ahead that the writer took
  };
  Counters counters() const;

  // What the threads share; defined where they are.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestrax
