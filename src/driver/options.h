// Long options: taken out of the argument vector before the rest is joined into the
// command line, they add to what the command line does and change nothing when absent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/output.h"

namespace kestrax {

enum class Listing { none, tsv, json };

struct Options {
  bool help = false;
  bool version = false;
  std::string directory;  // the output directory, and CREATE's source; empty: the current one
  Selection selection;
  Existing existing = Existing::keep;
  Listing listing = Listing::none;
  bool quiet = false;
  // The selected files' decoded bytes go to standard output, the log to standard error.
  bool to_stdout = false;
  // CREATE /GRP writes the signature that Build-engine games read.
  bool grp_build_signature = false;
  // CREATE packs the regular files that symbolic links point to.
  bool dereference = false;
  // Threads that decode ahead of the one writer (1: none), and the decoded bytes they may
  // hold at a time. Zero jobs: the default, KESTRAX_JOBS or the processors the run may use.
  unsigned jobs = 0;
  uint64_t memory = uint64_t{64} << 20;
  // The character set stored names are in, converted to UTF-8; empty: names stay the bytes.
  std::string names;
};

// Takes every argument that begins with "--" out (an argument "--" ends them and is taken
// out too). False for an unknown option or a bad value, with the reason in error.
bool take_long_options(std::vector<std::string>& arguments, Options& options, std::string& error);

// The jobs a run decodes with: the option's, else KESTRAX_JOBS's (a whole number of at least
// 1), else the processors the process may use, at most 16.
unsigned jobs_to_use(const Options& options);

// Every long option's name, "--" included.
std::vector<std::string_view> long_option_names();

// The lines --help shows after the usage text.
extern const char kLongOptionsHelp[];

}  // namespace kestrax
