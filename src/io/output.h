// Output files: safe paths below the current directory, create-new, numbered names, close.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/host.h"
#include "io/names.h"

namespace kestrax {

struct Run;

// Which stored files a run extracts or lists: shell patterns, matched ignoring case.
struct Selection {
  std::vector<std::string> include;  // none: every file
  std::vector<std::string> exclude;
  bool empty() const { return include.empty() && exclude.empty(); }
};

enum class StoredCopy { undecided, by_system, buffered };

struct OutputState {
  // The current output: at most one file is open at a time.
  File file;
  // Where output files go: below the output directory, made where missing.
  OutputTree tree;
  Existing existing = Existing::keep;
  Selection selection;
  bool quiet = false;  // no log line per file
  // The output directory when it is not the current one (temporary files go there too).
  std::string directory;
  // The stored file now being created is not extracted (not selected, or existing and to
  // be skipped): its copy and writes do nothing, and nothing counts it.
  bool passed_over = false;
  // The current output is a handle on standard output, which keeps its own times.
  bool to_stdout = false;
  // The current output has its time already: it was written whole ahead.
  bool time_set = false;
  // The stored files the walk has reached so far, counting the current one: names the
  // entry whose name is empty.
  uint32_t entry_number = 0;
  // Stored files the selection matched, and files not made because they existed: the run's
  // closing hints.
  uint32_t selected = 0;
  uint32_t kept_existing = 0;
  bool name_conversion = false;
  // --names: stored names from the game's character set to UTF-8, before they become paths.
  NameConverter names;
  uint32_t numbered_counter = 0;
  std::array<char, 4> numbered_extension{'.', 'J', 'P', 'G'};
  // The stored name as it is turned into a path, and the same path with "/" separators.
  std::string name_work;
  std::string path_work;
  // A block made once per run, at the first copy that wants it: stored copies that the
  // system will not make by itself pass through it in large pieces, and decoded bytes
  // collect in it to be written in large pieces.
  std::unique_ptr<uint8_t[]> block;
  bool block_unavailable = false;
  // How stored copies go: decided at the first, from the output directory's file system
  // (tests choose). Buffered copies take at most buffered_left bytes, the system the rest.
  StoredCopy stored_copy = StoredCopy::undecided;
  uint64_t buffered_left = UINT64_MAX;
  // Decoded bytes at the start of the block not yet written to the current output.
  size_t pending = 0;
};

// Turns the stored name in run.output.name_work into the name that is echoed ("\"
// separators) and the path in run.output.path_work ("/" separators) below the current
// directory: a drive letter becomes a directory, parent references cannot climb, leading
// separators go.
void make_safe_paths(Run& run);

// Whether the stored name (with "\" or "/" separators) is among the selected files. Each
// stored file is asked for once, and one that a selection matches is counted.
bool is_selected(Run& run, std::string_view stored);

// Begins a stored file (through the sink). The name
// buffer holds the stored name (to its zero byte or max_length bytes); on return it holds
// the path used, with "\" separators, when there is room for it.
bool create_output(Run& run, uint8_t* name, size_t max_length);
// Creates the output file of the path in run.output.path_work, as the run's choice for
// existing files says; never in place of a file that the run reads.
OutputTree::Created create_output_file(Run& run);
// Tells standard error why the current stored file's output could not be created; the
// system's error is the one its create left.
void diagnose_create_failure(Run& run, const OutputTree::Created& created, int error);

// Standard output could not take the log or the listing: the run ends before the next
// stored file, without a message of its own in the log.
struct StandardOutputFailed {};
void check_standard_output(const Run& run);
// Makes the file the current output and counts it, or reports and counts the failure.
bool open_new_output(Run& run, File file);
void set_numbered_extension(Run& run, const char extension[3]);
void create_numbered_output(Run& run);
void close_output(Run& run);
bool is_short_name(const uint8_t* path, size_t length);
// Appends a name to a line of the log; a terminal gets it as append_for_terminal shows it.
void append_shown_name(const Run& run, std::string& line, std::string_view name);

}  // namespace kestrax
