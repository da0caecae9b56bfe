// What the container writers share: collecting the files of the current directory into a
// list in the creation state, creating the new container, and copying listed files into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "io/copy.h"
#include "io/host.h"

namespace kestrax {

struct Run;

struct CreationState {
  // The name of the container to make, as given to CREATE.
  std::string target;
  // The writers' list of the collected files, in the layout of their directory entries.
  alignas(8) ListMemory list{};
  // The collected files under their real names, in list order (the short-name list in the
  // writers' list holds only their 8.3 names).
  std::vector<DirectoryEntry> listed_files;
  // The container was made by this run, so a run that fails takes it away again.
  bool made = false;
  // Where the files to store are; empty: the current directory.
  std::string source_directory;
  // A GRP container begins with the signature of the Build engine instead of its own.
  bool grp_build_signature = false;
  // A symbolic link among the files is packed as the file it points to; otherwise it is
  // passed over, so that nobody who can write into the directory can slip other files in.
  bool dereference = false;
};

// Short-name list: entries of 16 bytes, a 12-byte 8.3 name (zero-padded, no terminator
// when it has 12 characters) and the size as a little-endian dword.
constexpr uint32_t kShortEntrySize = 16;
constexpr uint32_t kShortNameWidth = 12;
constexpr uint32_t kMostShortNames = 1000;
// Long-name list: packed entries of name, zero byte and size. A name whose zero byte
// would end at this offset or later does not fit.
constexpr uint32_t kLongNameBound = 15868;

// Lists the files of the current directory with their 8.3 names; ends the run when there
// are none or more than 1000. Prints the count on the console channel.
uint32_t collect_short_names(Run& run);
// Lists them with their own names; the count may be 0.
uint32_t collect_long_names(Run& run);

// The 12-byte 8.3 field under which a file of this name is listed after the count entries
// of the short-name list at listed: an 8.3 name upper-cased, any other name (and a name
// that is listed already) a FAT-style alias with the lowest free "~number".
void short_name_for(std::string_view name, const uint8_t* listed, uint32_t count,
                    uint8_t field[kShortNameWidth]);

// The container's data can be addressed by 32-bit offsets only; a larger one ends the run
// before anything is written, as a container that cannot be created (ContainerTooLarge).
struct ContainerTooLarge : Fatal {};
void check_container_size(uint64_t end);
// Sum of the sizes of a short-name list.
uint64_t listed_bytes(const Run& run, uint32_t count);

// Creates the container under the create target as the current output, or ends the run.
void create_container(Run& run);
// A container that this run made but could not finish is removed.
void discard_container(Run& run);
// The writer is done: the container is complete.
void finish_container(Run& run);
// A file to store, named as listed, found in the source directory.
std::string source_path(const Run& run, std::string_view name);
void seek_output(Run& run, uint32_t offset);

// Opens a file to be added; ends the run when it cannot be opened or is the container.
File open_listed_file(Run& run, std::string_view name);
// Opens a file of the source directory that a writer looks for by name; a symbolic link
// opens only with --dereference (standard error tells of one passed over). Closed when
// there is no such file to read.
File open_source_file(Run& run, std::string_view name);

// Copies every file of the short-name list into the container, in list order, each
// exactly its listed size. before (if given) runs before each file's bytes are copied.
using BeforeListedFile = void (*)(Run& run, uint32_t index, uint32_t size);
void add_listed_files(Run& run, uint32_t count, BeforeListedFile before = nullptr);

// Copies the source from its current position to its end into the container, whose data
// has reached `at`; returns the bytes copied. A container that would pass 32-bit offsets
// ends the run.
uint32_t add_whole_file(Run& run, const File& source, uint32_t at);

}  // namespace kestrax
