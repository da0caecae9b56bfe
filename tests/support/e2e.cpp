/*
 * Runs the built program as a child process and supplies what the tests need around it: scratch
 * directories, file access, byte builders and repeatable content. A test typically writes a
 * container into a ScratchDir, starts the program with that as its current directory, and then
 * examines the exit code, the two output streams and the resulting files. Both streams are drained
 * before the child is waited for, because a child blocked on a full pipe would not end.
 */
#include "support/e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace kestrax::test {

namespace {

// Scratch directories live in memory where the system offers it: the tests make and
// remove many thousands of small files, which a loaded disk makes slow. A small one (as in
// some containers) would fill up with the suite's parallel tests, failing whichever ran then.
std::filesystem::path scratch_root() {
  // Chosen once per process, at the first call, and kept for all later scratch directories.
  static const std::filesystem::path root = [] {
    constexpr uint64_t kRoomForTheSuite = uint64_t{4} << 30;
    const std::filesystem::path shm = "/dev/shm";
    struct statvfs fs;
    // A TMPDIR that is set wins, as temp_directory_path follows it. The free space is f_bavail,
    // the blocks open to ordinary users, times f_frsize, widened first so that the product has 64
    // bits.
    if (std::getenv("TMPDIR") == nullptr && access(shm.c_str(), W_OK | X_OK) == 0 &&
        statvfs(shm.c_str(), &fs) == 0 &&
        static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize >= kRoomForTheSuite) {
      return shm;
    }
    return std::filesystem::temp_directory_path();
  }();
  return root;
}

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp replaces the six X characters in place, so the template must be a writable string, and
  // it holds the final path afterwards.
  std::string pattern = (scratch_root() / "kestrax-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // With an error code the removal does not throw for file system errors, which a destructor must
  // not let out; a directory that cannot be removed stays behind.
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Starts the program in the directory and collects its output. A file_size_kib of 0 sets no limit.
Result run_child(const std::string& directory, const std::vector<std::string>& arguments,
                 int file_size_kib) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: the console channel falls back to standard error
    // _exit leaves out the exit handlers and buffered output inherited from the test process,
    // which would otherwise run or appear twice. 127 stands for a child that never became the
    // program.
    if (chdir(directory.c_str()) != 0) _exit(127);
    if (file_size_kib > 0) {
      // Writes past the limit fail with EFBIG instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      // The limit and the ignored signal both survive execv, so they hold for the program itself.
      rlimit limit = {static_cast<rlim_t>(file_size_kib) * 1024,
                      static_cast<rlim_t>(file_size_kib) * 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> argv;
    std::string binary = KESTRAX_BINARY;
    argv.push_back(binary.data());
    // argv only points into these copies and into binary, so both must live until execv; copies
    // must not grow once the pointers are taken.
    std::vector<std::string> copies(arguments);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // The parent has to give up its write ends, or the reads below would never meet the end of the
  // streams.
  close(out_pipe[1]);
  close(err_pipe[1]);
  Result result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.console};
  int open_count = 2;
  // A stream ends when its last writer closes it, and that includes a process the child leaves
  // running with the stream open.
  while (open_count > 0) {
    poll(fds, 2, -1);
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a finished stream can keep its place in the array.
      // POLLHUP counts too: a closed pipe may report nothing else, and the read then returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number, so SIGSEGV, 11, shows as 139.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

Result run_kestrax(const std::string& directory, const std::vector<std::string>& arguments) {
  return run_child(directory, arguments, 0);
}

Result run_kestrax_limited(const std::string& directory, const std::vector<std::string>& arguments,
                           int file_size_kib) {
  return run_child(directory, arguments, file_size_kib);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // fuzz/run.sh collects what the tests write as seeds; a name from the content merges
  // the copies.
  if (const char* corpus = std::getenv("KESTRAX_SEED_CORPUS"); corpus && *corpus) {
    // Sixteen hexadecimal digits and the closing zero.
    char name[17];
    std::snprintf(name, sizeof name, "%016zx", std::hash<std::string_view>{}(bytes));
    std::ofstream(std::string(corpus) + "/" + name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// A file that cannot be opened reads as an empty string; exists tells the two cases apart.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link counts even if its target is gone.
  return lstat(path.c_str(), &st) == 0;
}

// Gives paths relative to the directory, sorted because directory order is unspecified. Empty
// directories do not show, and a directory that is missing throws.
std::vector<std::string> list_files(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(directory)) {
    if (e.is_regular_file()) {
      names.push_back(std::filesystem::relative(e.path(), directory).string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whole seconds only, and -1 if the file cannot be examined.
int64_t modification_time(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

void set_modification_time(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Only the low byte is kept, which lets the wider writers pass shifted values unmasked: le16 of
// 0x1234 appends 34 12, be16 appends 12 34.
Bytes& Bytes::u8(uint32_t v) {
  data_ += static_cast<char>(v & 0xFF);
  return *this;
}
Bytes& Bytes::le16(uint32_t v) {
  return u8(v).u8(v >> 8);
}
Bytes& Bytes::le32(uint32_t v) {
  return u8(v).u8(v >> 8).u8(v >> 16).u8(v >> 24);
}
Bytes& Bytes::be16(uint32_t v) {
  return u8(v >> 8).u8(v);
}
Bytes& Bytes::be32(uint32_t v) {
  return u8(v >> 24).u8(v >> 16).u8(v >> 8).u8(v);
}
Bytes& Bytes::str(std::string_view s) {
  data_ += s;
  return *this;
}
// Text that fills the width gets no closing zero: ABCDE in width 3 is ABC, while AB in width 4 is
// followed by two zeros.
Bytes& Bytes::field(std::string_view s, size_t width) {
  std::string f(s.substr(0, std::min(s.size(), width)));
  f.resize(width, '\0');
  data_ += f;
  return *this;
}
Bytes& Bytes::zeros(size_t n) {
  data_.append(n, '\0');
  return *this;
}
// Overwrites bytes that were appended before, so at + 4 must not pass the end.
Bytes& Bytes::patch_le32(size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return *this;
}

std::string zlib_compress(std::string_view bytes) {
  // The bound covers the worst case for this length; compress2 then replaces size with the length
  // really used.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 9);
  out.resize(size);
  return out;
}

std::optional<std::string> zlib_unpack(std::string_view stream) {
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char chunk[16384];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  // A stream cut short stops the loop with another status than Z_STREAM_END, and bytes behind a
  // complete stream leave avail_in above 0; either way the result is empty.
  bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return {};
  return out;
}

std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after few steps, the lowest byte after 256, so the
    // byte comes from bits 16 to 23.
    s[i] = static_cast<char>((x >> 16) & 0xFF);
  }
  return s;
}

// Returns false if the file cannot be given the size at, so that a caller can tell this from a
// failed write of the tail, which throws.
bool write_sparse(const std::string& path, const std::string& head, uint64_t at,
                  const std::string& tail) {
  write_file(path, head);
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  // Extending the file writes no data: the gap between head and at reads as zeros, and on file
  // systems with sparse files takes up almost no room. The tail then begins exactly at the new
  // end.
  bool sparse = ::ftruncate(fd, static_cast<off_t>(at)) == 0;
  bool written = sparse && ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(at)) ==
                               static_cast<ssize_t>(tail.size());
  ::close(fd);
  if (sparse && !written) throw std::runtime_error("cannot write " + path);
  return sparse;
}

}  // namespace kestrax::test
