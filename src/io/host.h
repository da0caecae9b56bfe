// Everything Linux: files, directories, times, the terminal and the console channel.
// Nothing else in the program includes a POSIX header.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrax {

// An open file descriptor, closed when the object goes.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

  // Reads until count bytes or the end of the file; -1 on a system error.
  ssize_t read(void* data, size_t count) const;
  // Writes until done. A file that cannot grow any further has run out of room like a
  // full disk.
  enum class WriteOutcome { done, no_space, failed };
  WriteOutcome write(const void* data, size_t count) const;
  bool seek(uint64_t offset) const;
  // New position, or -1.
  int64_t seek_end() const;
  int64_t seek_from_end(int32_t distance) const;
  int64_t size() const;
  // Whole seconds of the last modification, if the system tells.
  std::optional<int64_t> modification_time() const;
  void set_modification_time(int64_t seconds) const;
  File duplicate() const;
  // True when the other file, or the file the path names, is this very file.
  bool same_file(const File& other) const;
  bool same_file(const std::string& path) const;

 private:
  int fd_ = -1;
};

// Opens an existing file for reading. A name that does not exist as given is looked up
// component by component ignoring ASCII case; the first match in byte order wins. Only
// regular files and block devices open; errno tells why not (ESPIPE: a FIFO or socket,
// ENODEV: another special file, EISDIR: a directory).
File open_existing(std::string_view name);
// Why a file could not be opened, for people.
std::string open_failure_reason(int error);

// Creates a new file for writing that never replaces an existing one.
File create_new(const std::string& path);
// Removes a file this run made.
void remove_file(const std::string& path);

// Makes directories and new files below the current directory, for names that come from
// a container. No symbolic link on the way is followed, so no name leads outside the
// current directory; the directory of the last file stays open for the next one.
class OutputTree {
 public:
  OutputTree() = default;
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;
  ~OutputTree();

  // Makes the directories of a "/"-separated path (all but its last component), each
  // once per run; failures are left for the create to find.
  void make_directories(std::string_view path);
  // A new file at the path that never replaces an existing one.
  File create(std::string_view path);

 private:
  int open_directory(std::string_view directory);

  std::set<std::string, std::less<>> made_;
  std::string open_path_;
  int open_fd_ = -1;
  std::string name_;  // the component being opened, kept so that no file allocates
};

struct DirectoryEntry {
  std::string name;
  uint64_t size;
};
// The regular, not hidden files of the current directory in byte order of their names.
std::vector<DirectoryEntry> list_regular_files();

// A uniquely named file in the current directory. Removed by its owner, and by the
// signal handler if the run is killed while it exists.
struct TempFile {
  File file;
  std::string name;
};
std::optional<TempFile> make_temp_file();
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
  // One line for a person beside the specified log: a file's name and the reason.
  virtual void diagnose(std::string_view) {}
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
  void diagnose(std::string_view line) override;
  void flush();

 private:
  std::string buffer_;
  bool stdout_is_terminal_ = false;
  bool keyboard_ = false;
  int console_fd_ = -2;  // -2: not opened yet
};

}  // namespace kestrax
