// The state of one run, made of the parts that each subsystem owns, and the services that
// VIEW replaces. Every subsystem may include this; it includes only their declarations.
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

// The services that VIEW lists with instead of extracting. Readers never know which
// implementation is installed; each implementation owns the state it needs.
class Services {
 public:
  virtual ~Services() = default;
  virtual bool create_output(Run& run, uint8_t* name, size_t max_length) = 0;
  virtual void copy_to_output(Run& run, uint32_t size, uint32_t offset) = 0;
  virtual void copy_by_reader(Run& run, uint32_t size, uint32_t offset, ReaderCopy copy) = 0;
  virtual void select_stored(Run& run) = 0;
  virtual void select_decompress(Run& run) = 0;
  virtual void init_zlib(Run& run) = 0;
  virtual void init_lzss(Run& run) = 0;
  // Detection gave a reader up: what it asked for must not reach the next one.
  virtual void reader_abandoned(Run&) {}
  // The size the next copy decodes to, where the format tells it (for listings).
  virtual void set_decoded_size(Run&, uint32_t) {}
};

// Signals the driver that the container is the current format's; in CHECK mode the run
// ends here with the format's line.
void format_recognised(Run& run);

struct Run {
  Run(Host& h, Services& s) : host(h), services(&s) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Host& host;
  Services* services;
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

  InputState input;
  // Where every read without a destination lands, and every copied chunk passes.
  alignas(8) IoBuffer io_buffer{};
  OutputState output;
  CopyMode copy;
  Progress progress;
  // Scratch memory for writers' lists and readers' names and paths.
  alignas(8) ListMemory list_memory{};
  PathState path;
  CreationState creation;
  DecoderState decoder;
  // One line of text being put together, kept so that no line allocates.
  std::string scratch_line;
};

}  // namespace kestrax
