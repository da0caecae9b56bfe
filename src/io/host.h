// Everything Linux: files, directories, times, the terminal and the console channel.
// Nothing else in the program includes a POSIX header.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrax {

// An open file descriptor, closed when the object goes.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept
      : fd_(other.fd_), position_(other.position_), ahead_(std::move(other.ahead_)) {
    other.fd_ = -1;
  }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  // The descriptor, now the caller's to close.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Reads until count bytes or the end of the file from the read position, which then
  // moves past them; -1 on a system error.
  ssize_t read(void* data, size_t count) const;
  // From here on the read position is kept by this object instead of the system, so that a
  // read at an offset is one call, and small reads are served from large blocks read
  // ahead. Only for a descriptor that shares its position with no other (a duplicate would
  // move it behind this object's back), of a file that nothing but this object's own
  // writes changes while it is read.
  void keep_position();
  // Copies up to count bytes from the read position to the end of what was written to out,
  // without passing them through memory. The count copied (0 at the end of this file, or
  // where the system copies nothing), or -1 with errno set (the system may refuse, for
  // example across file systems).
  ssize_t copy_to(const File& out, size_t count) const;
  // The same from the offset, whatever the read position (which stays), through the
  // system's splice where the two files allow it: the count copied, or -1 with errno set.
  ssize_t send_to(const File& out, uint64_t offset, size_t count) const;
  // Writes until done. A file that cannot grow any further has run out of room like a
  // full disk.
  enum class WriteOutcome { done, no_space, failed };
  WriteOutcome write(const void* data, size_t count) const;
  bool seek(uint64_t offset) const;
  // Cuts the file to the size and goes on writing there.
  bool truncate(uint64_t size) const;
  // The position reads and writes go on from, or -1.
  int64_t position() const;
  // New position, or -1.
  int64_t seek_end() const;
  int64_t seek_from_end(int32_t distance) const;
  int64_t size() const;
  // Whole seconds of the last modification, if the system tells.
  std::optional<int64_t> modification_time() const;
  void set_modification_time(int64_t seconds) const;
  File duplicate() const;
  // The same file opened once more for reading, with a position of its own (kept, as
  // above) that no seek or read of this object moves; not open when the system refuses.
  File reopen() const;
  // Reads at the offset without moving any read position: until count bytes or the end of
  // the file; -1 on a system error. Always from the file itself, so that several threads
  // may read one object this way.
  ssize_t read_at(void* data, size_t count, uint64_t offset) const;
  // True when the other file, or the file the path names, is this very file.
  bool same_file(const File& other) const;
  bool same_file(const std::string& path) const;

 private:
  struct ReadAhead;
  struct DropReadAhead {
    void operator()(ReadAhead* ahead) const;
  };
  ssize_t read_through(void* data, size_t count) const;

  int fd_ = -1;
  // The read position when this object keeps it; -1: the system's. It moves with reads
  // and seeks as the system's own would, which a const file allows as well.
  mutable int64_t position_ = -1;
  // The blocks read ahead at a kept position, made at the first small read.
  mutable std::unique_ptr<ReadAhead, DropReadAhead> ahead_;
};

// Whether a symbolic link that a name ends in is opened as what it points to.
enum class Links { follow, refuse };

// Opens an existing file for reading. A name that does not exist as given is looked up
// component by component ignoring ASCII case; the first match in byte order wins. Only
// regular files and block devices open; errno tells why not (ESPIPE: a FIFO or socket,
// ENODEV: another special file, EISDIR: a directory, ELOOP: a link that is refused).
File open_existing(std::string_view name, Links links = Links::follow);
// Whether the path, as given, is a symbolic link.
bool is_symbolic_link(const std::string& path);
// A shell pattern against a "/"-separated name, ignoring ASCII case. A pattern without "/"
// also matches the name's last component.
bool match_pattern(const std::string& pattern, const std::string& name);

// Whether the path names an existing file of any kind, as given.
bool names_existing_file(const std::string& path);

// Why a file could not be opened, for people.
std::string open_failure_reason(int error);

// Creates a new file for writing that never replaces an existing one.
File create_new(const std::string& path);
// Removes a file this run made.
void remove_file(const std::string& path);

// What an output does to a file of its name that exists already.
enum class Existing {
  keep,       // never replaced: the create fails
  skip,       // the output is passed over
  overwrite,  // a regular file is replaced once the new one is complete
};

// A new file made by another thread ahead of the run's walk, below the output directory.
// Until an OutputTree takes it, a signal that ends the run removes it; dropped, or gone with
// this object, it is removed if its name still holds the file made.
class AheadFile {
 public:
  AheadFile() = default;
  AheadFile(AheadFile&& other) noexcept { *this = std::move(other); }
  AheadFile& operator=(AheadFile&& other) noexcept;
  AheadFile(const AheadFile&) = delete;
  AheadFile& operator=(const AheadFile&) = delete;
  ~AheadFile() { drop(); }

  bool made() const { return directory_ != nullptr; }
  // Open for writing; the tree that takes it writes on.
  const File& file() const { return file_; }
  void drop();

 private:
  friend class AheadDirectories;
  friend class OutputTree;
  void release_slot();
  File file_;
  std::shared_ptr<const File> directory_;
  std::string name_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  int slot_ = -1;
};

// A directory made ahead in the same way. Until kept (the walk has reached where it makes
// the directory itself), a signal that ends the run removes it when it is empty; dropped, or
// gone with this object, the same.
class AheadDirectory {
 public:
  AheadDirectory() = default;
  AheadDirectory(AheadDirectory&& other) noexcept { *this = std::move(other); }
  AheadDirectory& operator=(AheadDirectory&& other) noexcept;
  AheadDirectory(const AheadDirectory&) = delete;
  AheadDirectory& operator=(const AheadDirectory&) = delete;
  ~AheadDirectory() { drop(); }

  // Its "/"-separated path below the output directory.
  const std::string& path() const { return path_; }
  void keep();
  void drop();

 private:
  friend class AheadDirectories;
  std::shared_ptr<const File> parent_;
  std::string name_;
  std::string path_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  int slot_ = -1;
};

// One thread's way to the directories below the output directory that AheadFiles go into.
// No symbolic link is followed on the way.
class AheadDirectories {
 public:
  explicit AheadDirectories(File base) : base_(std::make_shared<const File>(std::move(base))) {}
  // The new file of a "/"-separated path, open for writing, with the directories it needed
  // made (and added to `made`, outermost first); not made when the name exists, the system
  // refuses, or too many made ahead wait to be taken.
  AheadFile create(std::string_view path, std::vector<AheadDirectory>& made);

 private:
  std::shared_ptr<const File> base_;
  std::string last_path_;
  std::shared_ptr<const File> last_;
};

// Makes directories and new files below the output directory (the current one unless
// given), for names that come from a container. No symbolic link on the way is followed, so
// no name leads outside it. What the tree remembers is bounded: a few hundred open
// directories, whatever the number of files or the depth of their names.
class OutputTree {
 public:
  OutputTree() = default;
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;
  ~OutputTree();

  // The directory outputs go below; false when it cannot be opened.
  bool set_base(const std::string& directory);

  struct Created {
    File file;
    bool existed = false;  // a file of the name was there already
    // Why a file that exists was not replaced: it is not a regular file; it is the file of
    // that index among those being read; or a replacement could not be made (errno).
    bool not_regular = false;
    int being_read = -1;
    int error = 0;
  };
  // Makes the directories of a "/"-separated path and the file at its end. Until it is
  // complete, a signal that ends the run removes the file. A file being read (compared by
  // device and inode) is never replaced.
  Created create(std::string_view path, Existing existing,
                 std::span<const File* const> being_read = {});
  // Takes a file made ahead at the path as the file created last, as if create had made it.
  // False when its directory cannot be had (it is then dropped).
  bool adopt(std::string_view path, AheadFile& made, File& file);
  // The output directory opened once more, for the threads that make files ahead.
  File base_directory() const;
  // The file created last is complete: a replacement takes the place of the old file. 0,
  // or the system's error when it cannot (the replacement is dropped, the old file stays).
  int complete();
  // The run ends with the file created last incomplete: a replacement is dropped and the
  // old file stays.
  void abandon();
  // The same, but a new file goes as well, as when a signal ends the run.
  void discard();

 private:
  struct Directory {
    uint64_t id;
    uint64_t parent;  // 0: the base
    std::string name;
    int fd;
    uint64_t used;
  };
  // The open directory of a "/"-separated path below the base, made where missing; -1 if
  // it cannot be had.
  int open_directory(std::string_view directory);
  int child(uint64_t parent_id, int parent_fd, std::string_view name, uint64_t& id);

  int base_fd_ = -100;  // AT_FDCWD until set
  std::vector<Directory> cache_;
  uint64_t next_id_ = 1;
  uint64_t clock_ = 0;
  // The last directory asked for, which the next file most often shares.
  std::string last_path_;
  int last_fd_ = -1;
  // The file being written, and the temporary name of a replacement.
  int file_directory_ = -1;
  std::string file_name_;
  std::string replacement_;
};

struct DirectoryEntry {
  std::string name;
  uint64_t size;
};
// The regular, not hidden files of the directory (the current one when empty) in byte
// order of their names. A symbolic link to a regular file is listed as that file when links
// are followed; otherwise its name goes to links_passed_over (if given), in the same order.
std::vector<DirectoryEntry> list_regular_files(
    const std::string& directory = {}, Links links = Links::follow,
    std::vector<std::string>* links_passed_over = nullptr);

// A file the run makes outside the output tree (a container being created) is incomplete
// until it is finished: a signal that ends the run meanwhile removes it.
void watch_incomplete(const std::string& path);
void unwatch_incomplete();

// A uniquely named file in the directory (the current one when empty). Removed by its
// owner, and by the signal handler if the run is killed while it exists.
struct TempFile {
  File file;
  std::string name;
};
std::optional<TempFile> make_temp_file(const std::string& directory = {});
// A file without a name, for reading and writing, gone with its last handle: in memory, or
// in the temporary directory ($TMPDIR, else /tmp). Not open when the system refuses.
File make_anonymous_file(bool in_memory);
// A file in memory that holds at most capacity bytes: a write beyond them fails. Not open
// when the system refuses.
File make_memory_file(uint64_t capacity);
// The signals that end a run go to other threads than this one (which makes files ahead).
void leave_signals_to_other_threads();
// How many descriptors the process may have open, its soft limit raised to the hard one.
size_t usable_descriptors();
// Makes room now for COUNT more open descriptors, before threads share the table: the system
// grows a process's table step by step as descriptors are opened, and once threads share it,
// each step waits until every processor has passed a quiet point (milliseconds each).
void reserve_descriptors(size_t count);
// How many processors the process may run on (at least 1).
unsigned usable_processors();
// How many bytes of a run's stored copies into files below the directory (the current one
// when empty) go faster through a buffer of the program's than by the system's file-to-file
// copy: some where the system copies page by page through the page cache, until the pages
// written start to wait for the disk; none where it shares blocks or copies on a server, or
// where that was never measured.
uint64_t buffered_copy_allowance(const std::string& directory);
// A handle of its own on a descriptor the caller keeps.
File duplicate_descriptor(int fd);
void remove_temp_file(TempFile& temp);

// The run's view of the outside world: the log, the console channel and the keyboard.
class Host {
 public:
  virtual ~Host() = default;
  virtual void write_stdout(std::string_view text) = 0;
  virtual void write_console(std::string_view text) = 0;
  // True when an ESC key is waiting; other waiting keys are consumed.
  virtual bool escape_pressed() = 0;
  // Whether the log reaches a terminal, which must not get a name's control bytes.
  virtual bool log_is_terminal() const { return false; }
  // Whether standard error does, which the diagnostics go to.
  virtual bool stderr_is_terminal() const { return false; }
  // The system's error of the first write to standard output that failed or fell short; 0
  // while every write went through. Later writes are dropped.
  virtual int stdout_error() const { return 0; }
  // Writes out what waits for standard output.
  virtual void flush_stdout() {}
  // One line for a person beside the specified log: a file's name and the reason.
  virtual void diagnose(std::string_view) {}
  // Text for standard error as it stands (the log, when standard output carries a listing).
  virtual void write_stderr(std::string_view text) { write_console(text); }
  // Whether the console channel is a terminal, which can show a progress line.
  virtual bool console_is_terminal() { return false; }
  // The run is over: a log read on a terminal gets its last line ended, so that what
  // comes next starts a line of its own.
  virtual void end_log() {}
};

// The process's own standard output, /dev/tty (or standard error) and terminal. While it
// lives, a terminal on standard input is in non-canonical no-echo mode; it is restored
// when the object goes and when a signal ends the process.
class SystemHost : public Host {
 public:
  SystemHost();
  ~SystemHost() override;
  void write_stdout(std::string_view text) override;
  void write_console(std::string_view text) override;
  bool escape_pressed() override;
  bool log_is_terminal() const override { return stdout_is_terminal_; }
  bool stderr_is_terminal() const override { return stderr_is_terminal_; }
  int stdout_error() const override { return stdout_error_; }
  void flush_stdout() override { flush(); }
  void diagnose(std::string_view line) override;
  void write_stderr(std::string_view text) override;
  bool console_is_terminal() override;
  void end_log() override;
  void flush();

 private:
  // The log waits here; a signal that ends the run writes out what it holds, so it never
  // moves.
  static constexpr size_t kLogSize = 1 << 15;
  std::unique_ptr<char[]> log_;
  size_t log_length_ = 0;
  bool stdout_is_terminal_ = false;
  bool stderr_is_terminal_ = false;
  int stdout_error_ = 0;
  bool keyboard_ = false;
  int console_fd_ = -2;  // -2: not opened yet
  // Console items that went to standard error, and whether the last one ended its line.
  bool console_on_stderr_line_ = false;
};

}  // namespace kestrax
