// The state of one run, made of the parts that each subsystem owns, and the sink the
// reader hands its stored files to. Every subsystem may include this; it includes only
// their declarations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "decompress/adapter.h"
#include "io/copy.h"
#include "io/create.h"
#include "io/host.h"
#include "io/input.h"
#include "io/item.h"
#include "io/output.h"
#include "io/walkers.h"

namespace kestrax {

struct Run;

// Four counters, printed in this order by the closing summary; wide enough for any run.
struct ExtractStats {
  uint32_t extracted = 0;
  uint32_t errors = 0;
  uint32_t long_names = 0;
  uint32_t not_decompressable = 0;
};

// Where the stored files a reader finds go: extraction, VIEW, the listings for scripts, or
// the index. Readers never know which sink is installed; each sink owns the state it needs.
// Items reach it one at a time, in the order the reader finds them.
class Sink {
 public:
  virtual ~Sink() = default;
  // A stored file begins. The name buffer holds the stored name (to its zero byte or
  // max_length bytes); on return it holds the path used, with "\" separators, as far as
  // there is room. False: the file could not be created (reported and counted).
  virtual bool create_output(Run& run, uint8_t* name, size_t max_length) = 0;
  // A piece of the stored file begun last.
  virtual void copy_piece(Run& run, const Piece& piece) = 0;
  // Detection gave a reader up: what it left must not reach the next one.
  virtual void reader_abandoned(Run&) {}
  // The current output is about to be closed.
  virtual void closing_output(Run&) {}
};

// Signals the driver that the container is the current format's; in CHECK mode the run
// ends here with the format's line. It is a promise: the reader gives up no more (no
// FormatMismatch after it).
void format_recognised(Run& run);

struct Run {
  Run(Host& h, Sink& s) : host(h), sink(&s) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Host& host;
  Sink* sink;
  void out(std::string_view text) { host.write_stdout(text); }
  void console(std::string_view text) { host.write_console(text); }

  // How the run ends, and what the summary shows.
  uint8_t exit_code = 0;
  ExtractStats stats;
  // The registry row being read or tried, and whether recognising it ends the run.
  int current_format = 0;
  bool check_mode = false;
  // The listing is for scripts: the log goes to standard error, and no progress is shown.
  bool listing_for_scripts = false;
  // Automatic detection is trying the rows in turn: a FormatMismatch moves on to the next.
  bool detecting = false;
  // The reader being run has recognised its format.
  bool recognised = false;

  InputState input;
  // Where every read without a destination lands, and every copied chunk passes.
  alignas(8) IoBuffer io_buffer{};
  OutputState output;
  Progress progress;
  CreationState creation;
  DecoderState decoder;
  // One line of text being put together, kept so that no line allocates.
  std::string scratch_line;
};

}  // namespace kestrax
