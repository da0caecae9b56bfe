// The state of one run: driver, input, output, copy mode and shared memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "io/host.h"

namespace kestrax {

struct Run;

struct ExtractStats {
  uint16_t extracted = 0;
  uint16_t errors = 0;
  uint16_t long_names = 0;
  uint16_t not_decompressable = 0;
};

// Thrown by fatal_exit; run() prints the message, the summary, and returns the code.
struct Fatal {
  std::string message;
  uint8_t code;
};
// A reader found that the container is not its format.
struct FormatMismatch {};
// CHECK mode: the reader recognised its format, the run ends normally.
struct CheckDone {};

[[noreturn]] void fatal_exit(std::string message, uint8_t code);
[[noreturn]] void format_mismatch();
void format_recognised(Run& run);

// A reader's own processing of each copied chunk (in place, in the IoBuffer).
struct ChunkProcessor {
  bool (*process)(Run& run, void* context, uint16_t length, bool more) = nullptr;
  void* context = nullptr;
};

// The bytes of a file that a reader produces itself instead of copying them.
struct ReaderCopy {
  void (*produce)(Run& run, void* context) = nullptr;
  void* context = nullptr;
};

// The services that VIEW lists with instead of extracting. Readers never know which
// implementation is installed.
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
};

// The decoders and their stream record; complete only inside the decompression code.
struct Decompression;
struct DecompressionDeleter {
  void operator()(Decompression* d) const noexcept;
};

constexpr size_t kIoBufferSize = 8000;
constexpr size_t kListMemorySize = 16000;

struct Run {
  explicit Run(Host& h);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Host& host;
  void out(std::string_view text) { host.write_stdout(text); }
  void console(std::string_view text) { host.write_console(text); }

  // Driver state.
  uint8_t exit_code = 0;
  int current_format = 0;
  bool check_mode = false;
  bool name_conversion = false;
  bool view_decimal = false;
  std::string create_target;
  ExtractStats stats;
  CommandLineTokens tokens;
  Services* services = nullptr;

  // Input.
  File container;
  const File* input = nullptr;  // the current input: the container unless a reader says otherwise
  File companion;
  std::string container_name;
  std::optional<int64_t> container_time;
  alignas(8) std::array<uint8_t, kIoBufferSize> io{};

  // Output.
  File output;
  bool copy_closes_output = true;
  uint32_t numbered_counter = 0;
  std::array<char, 4> numbered_extension{'.', 'J', 'P', 'G'};
  // Where output files go: below the current directory, each directory made once.
  OutputTree output_tree;
  std::string name_work;  // the stored name as it is turned into a path
  std::string path_work;  // the same path with the host's separator

  // Copy mode: the stored writer, optionally after a reader's own chunk processor.
  ChunkProcessor processor;
  bool writer_stores = true;

  // Scratch memory for writers' lists and readers' names and paths.
  alignas(8) std::array<uint8_t, kListMemorySize> list_memory{};
  int directory_depth = 0;

  // Creating a container: the collected files under their real names, in list order
  // (the short-name list in the list memory holds only their 8.3 names).
  std::vector<DirectoryEntry> listed_files;

  std::string scratch_line;

  // Decompression: made at the first initialisation and kept for the run, so neither the
  // output buffer nor the decoder memory is taken per file or per chunk.
  std::unique_ptr<Decompression, DecompressionDeleter> decompression;
  // The temporary output while it exists; the exit path removes it.
  std::optional<TempFile> temp_output;

  // VIEW: the mark of the entries that follow, the mark a decompressing copy gets, and
  // the name of the last create.
  char view_method_mark = ' ';
  char view_decompress_mark = 'Z';
  // The decoder the reader last asked for ('Z', 'L', or 0), for the copies VIEW still runs.
  char view_decoder = 0;
  std::string view_name;

  // Containers with LZSS-compressed files: the position shift of a NANCY stream, counted
  // from 0 at the first byte of each file.
  uint8_t nancy_shift = 0;
};

}  // namespace kestrax
