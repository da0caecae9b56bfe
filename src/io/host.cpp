#include "io/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/console.h"

namespace kestrax {

// Tells the signal handler which output is being written (defined with it, below).
void watch_output(int directory, std::string_view name);

// Small reads at a kept position (directory entries, names, the compressed input's
// chunks) come from a few blocks, each filled by one large read: a walk that reads its
// directory, its names and its data in turns finds each of them still there. A read too
// large to gain goes to the file itself.
struct File::ReadAhead {
  static constexpr size_t kBlockSize = size_t{64} << 10;
  static constexpr size_t kLargestServed = kBlockSize / 4;
  static constexpr size_t kBlocks = 4;
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    int64_t start = 0;
    size_t length = 0;
    uint64_t used = 0;
  };
  std::array<Block, kBlocks> blocks;
  uint64_t clock = 0;

  void forget() {
    for (Block& block : blocks) block.length = 0;
  }
};

void File::DropReadAhead::operator()(ReadAhead* ahead) const {
  delete ahead;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    position_ = other.position_;
    ahead_ = std::move(other.ahead_);
    other.fd_ = -1;
  }
  return *this;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  position_ = -1;
  ahead_.reset();
}

void File::keep_position() {
  // Starts from the system's current offset. If lseek fails the result is -1, which leaves the
  // object in system mode; a position already kept is not overwritten.
  if (fd_ >= 0 && position_ < 0) position_ = ::lseek(fd_, 0, SEEK_CUR);
}

ssize_t File::read_through(void* data, size_t count) const {
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(data);
  ssize_t result = 0;
  while (done < count) {
    ssize_t n = position_ >= 0 ? ::pread(fd_, p + done, count - done,
                                         static_cast<off_t>(position_ + static_cast<int64_t>(done)))
                               : ::read(fd_, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = -1;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (position_ >= 0) position_ += static_cast<int64_t>(done);
  return result < 0 ? -1 : static_cast<ssize_t>(done);
}

ssize_t File::read(void* data, size_t count) const {
  if (position_ < 0 || count > ReadAhead::kLargestServed) return read_through(data, count);
  if (!ahead_) {
    ahead_.reset(new (std::nothrow) ReadAhead);
    if (!ahead_) return read_through(data, count);
  }
  ReadAhead& ahead = *ahead_;
  auto* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < count) {
    ReadAhead::Block* found = nullptr;
    for (ReadAhead::Block& block : ahead.blocks) {
      if (block.length > 0 && position_ >= block.start &&
          position_ - block.start < static_cast<int64_t>(block.length)) {
        found = &block;
        break;
      }
    }
    if (!found) {
      found = &ahead.blocks[0];
      for (ReadAhead::Block& block : ahead.blocks) {
        if (block.used < found->used) found = &block;
      }
      if (!found->bytes) found->bytes.reset(new (std::nothrow) uint8_t[ReadAhead::kBlockSize]);
      ssize_t n = found->bytes ? read_at(found->bytes.get(), ReadAhead::kBlockSize,
                                         static_cast<uint64_t>(position_))
                               : -1;
      // Beyond what was asked for the file may not read at all (a damaged sector, an offset
      // the system refuses): the read itself then tells what it would have.
      if (n < 0) {
        found->length = 0;
        ssize_t rest = read_through(p + done, count - done);
        return rest < 0 ? -1 : static_cast<ssize_t>(done) + rest;
      }
      found->start = position_;
      found->length = static_cast<size_t>(n);
      if (n == 0) break;
    }
    found->used = ++ahead.clock;
    size_t at = static_cast<size_t>(position_ - found->start);
    size_t n = std::min(count - done, found->length - at);
    std::memcpy(p + done, found->bytes.get() + at, n);
    done += n;
    position_ += static_cast<int64_t>(n);
  }
  return static_cast<ssize_t>(done);
}

ssize_t File::copy_to(const File& out, size_t count) const {
  if (out.ahead_) out.ahead_->forget();
  while (true) {
    loff_t from = position_;
    ssize_t n =
        ::copy_file_range(fd_, position_ >= 0 ? &from : nullptr, out.fd_, nullptr, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && position_ >= 0) position_ += n;
    return n;
  }
}

ssize_t File::send_to(const File& out, uint64_t offset, size_t count) const {
  if (out.ahead_) out.ahead_->forget();
  while (true) {
    off_t from = static_cast<off_t>(offset);
    ssize_t n = ::sendfile(out.fd_, fd_, &from, count);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

File::WriteOutcome File::write(const void* data, size_t count) const {
  // What was read ahead may be what this write replaces.
  if (ahead_) ahead_->forget();
  size_t done = 0;
  auto* p = static_cast<const uint8_t*>(data);
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bool full = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
      return full ? WriteOutcome::no_space : WriteOutcome::failed;
    }
    if (n == 0) return WriteOutcome::no_space;
    done += static_cast<size_t>(n);
  }
  return WriteOutcome::done;
}

// With a kept position this makes no system call and does not look at the file's size; a position
// past the end shows only when the next read returns 0.
bool File::seek(uint64_t offset) const {
  if (position_ < 0) return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
  // What the system's seek would refuse.
  if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  position_ = static_cast<int64_t>(offset);
  return true;
}

bool File::truncate(uint64_t size) const {
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 && seek(size);
}

File File::reopen() const {
  if (fd_ < 0) return File{};
  std::string path = "/proc/self/fd/" + std::to_string(fd_);
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.is_open() && !file.same_file(*this)) file.close();
  // A descriptor of its own, which nothing else moves.
  file.keep_position();
  return file;
}

int64_t File::position() const {
  if (position_ >= 0) return position_;
  return ::lseek(fd_, 0, SEEK_CUR);
}

int64_t File::seek_end() const {
  return seek_from_end(0);
}

// The end has to come from the system, even when the position is kept here. A distance of -22 in a
// file of 1000 bytes gives 978; a result before the start fails and leaves the kept position as it
// was.
int64_t File::seek_from_end(int32_t distance) const {
  int64_t at = ::lseek(fd_, distance, SEEK_END);
  if (at >= 0 && position_ >= 0) position_ = at;
  return at;
}

int64_t File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

std::optional<int64_t> File::modification_time() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

void File::set_modification_time(int64_t seconds) const {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  ::futimens(fd_, times);
}

// The copy shares its read offset with this descriptor, and the new File starts without a kept
// position. If the system refuses, the result is a File that is not open.
File File::duplicate() const {
  return File(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

ssize_t File::read_at(void* data, size_t count, uint64_t offset) const {
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(data);
  while (done < count) {
    ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

File duplicate_descriptor(int fd) {
  return File(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

File make_anonymous_file(bool in_memory) {
  if (in_memory) {
    int fd = ::memfd_create("kestrax", MFD_CLOEXEC);
    if (fd >= 0) return File(fd);
  }
  const char* directory = std::getenv("TMPDIR");
  std::string base = directory && *directory ? directory : "/tmp";
  int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return File(fd);
  // A file system without unnamed files: a named one, gone at once.
  std::string name = base + "/kestrax-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return File(fd);
}

File make_memory_file(uint64_t capacity) {
  if (capacity > static_cast<uint64_t>(INT64_MAX)) return File{};
  File file(::memfd_create("kestrax-decoded", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // The pages are taken as bytes are written; the size is only the limit, which the seals
  // keep.
  if (!file.is_open() || ::ftruncate(file.fd(), static_cast<off_t>(capacity)) != 0 ||
      ::fcntl(file.fd(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    return File{};
  }
  return file;
}

size_t usable_descriptors() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
}

void reserve_descriptors(size_t count) {
  struct rlimit limit;
  if (count == 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2) return;
  // Room for the run's own descriptors besides; a descriptor at the top grows the table to it.
  rlim_t top = std::min<rlim_t>({static_cast<rlim_t>(count) + 64, limit.rlim_cur - 1, INT_MAX});
  File any(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int fd = any.is_open() ? ::fcntl(any.fd(), F_DUPFD_CLOEXEC, static_cast<int>(top)) : -1;
  if (fd >= 0) ::close(fd);
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

uint64_t buffered_copy_allowance(const std::string& directory) {
  constexpr uint64_t kExtMagic = 0xEF53;  // ext2, ext3 and ext4
  struct statfs fs;
  if (::statfs(directory.empty() ? "." : directory.c_str(), &fs) != 0 ||
      static_cast<uint64_t>(fs.f_type) != kExtMagic) {
    return 0;
  }
  // On ext4 a 128 KiB buffer copied 1 GiB in 0.29 s where copy_file_range took 0.33 s; at
  // 2 GiB and beyond, with writeback under way, copy_file_range was ahead (0.55 s against
  // 0.61 s; 1.11 s against 1.60 s at 4 GiB). The pages a run may leave waiting grow with the
  // memory, so a smaller machine gets a smaller share.
  constexpr uint64_t kMost = uint64_t{1} << 30;
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return 0;
  uint64_t memory = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  return std::min(kMost, memory / 16);
}

namespace {
// Device and inode together identify a file whatever path led to it, so hard links to one file
// compare equal. A closed descriptor matches nothing.
bool same_identity(int fd, const struct stat& other) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}
}  // namespace

bool File::same_file(const File& other) const {
  struct stat st;
  return other.fd_ >= 0 && ::fstat(other.fd_, &st) == 0 && same_identity(fd_, st);
}

// stat follows symbolic links, so a link to this file counts as this file.
bool File::same_file(const std::string& path) const {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && same_identity(fd_, st);
}

namespace {

// Only a to z are folded; bytes from 0x80 up must be identical, so accented letters in UTF-8 names
// still distinguish case.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The entry of a directory that matches a name ignoring case, first in byte order.
std::optional<std::string> match_entry(const std::string& directory, std::string_view name) {
  DIR* d = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (!equal_ignoring_case(entry, name)) continue;
    // The order of readdir is arbitrary, so the whole directory is scanned for the smallest name:
    // of "Readme" and "README" the second wins, as 'E' sorts before 'e'.
    if (!best || entry < *best) best = std::string(entry);
  }
  ::closedir(d);
  return best;
}

// Only regular files (and block devices) are read: a FIFO would block the open and a
// character device would never end. The open itself does not wait for a writer.
int open_read(const std::string& name, Links links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  int fd = ::open(name.c_str(), flags);
  if (fd < 0) return fd;
  struct stat st;
  int refusal = 0;
  if (::fstat(fd, &st) != 0) {
    refusal = errno;
  } else if (S_ISDIR(st.st_mode)) {
    refusal = EISDIR;
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    refusal = ESPIPE;
  } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    refusal = ENODEV;
  }
  if (refusal == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    refusal = errno;
  }
  if (refusal == 0) return fd;
  ::close(fd);
  errno = refusal;
  return -1;
}

}  // namespace

namespace {

// A file opened for reading here is never duplicated, so it can keep its own position.
File positioned(int fd) {
  // A failed open passes through as -1: keep_position then makes no system call, so errno still
  // tells the reason.
  File file(fd);
  file.keep_position();
  return file;
}

}  // namespace

File open_existing(std::string_view name, Links links) {
  std::string given(name);
  if (given.empty()) return File();
  int fd = open_read(given, links);
  if (fd >= 0 || errno != ENOENT) return positioned(fd);
  // Rebuild the path one component at a time, matching each ignoring case.
  std::string path;
  size_t pos = 0;
  if (given[0] == '/') {
    path = "/";
    pos = 1;
  }
  while (pos <= given.size()) {
    size_t end = given.find('/', pos);
    if (end == std::string::npos) end = given.size();
    std::string_view part = std::string_view(given).substr(pos, end - pos);
    if (!part.empty()) {
      std::string directory = path;
      std::string candidate = path + std::string(part);
      struct stat st;
      if (part != "." && part != ".." && ::lstat(candidate.c_str(), &st) != 0) {
        auto match = match_entry(directory, part);
        if (!match) return File();
        candidate = path + *match;
      }
      path = candidate;
      if (end < given.size()) path += '/';
    }
    pos = end + 1;
  }
  return positioned(open_read(path, links));
}

bool is_symbolic_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void remove_file(const std::string& path) {
  ::unlink(path.c_str());
}

// A link is followed, so one whose target is missing names no existing file.
bool names_existing_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool match_pattern(const std::string& pattern, const std::string& name) {
  if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME | FNM_CASEFOLD) == 0) return true;
  if (pattern.find('/') != std::string::npos) return false;
  size_t slash = name.rfind('/');
  return slash != std::string::npos &&
         ::fnmatch(pattern.c_str(), name.c_str() + slash + 1, FNM_CASEFOLD) == 0;
}

std::string open_failure_reason(int error) {
  // open_read uses these two codes for its own refusals, so the system's texts for them would
  // mislead.
  if (error == ESPIPE) return "not seekable";
  if (error == ENODEV) return "not a regular file";
  return std::strerror(error);
}

File create_new(const std::string& path) {
  // O_EXCL makes the check for an existing name and the creation a single step; a symbolic link of
  // that name makes it fail as well.
  return File(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

std::vector<DirectoryEntry> list_regular_files(const std::string& directory, Links links,
                                               std::vector<std::string>* links_passed_over) {
  std::vector<DirectoryEntry> files;
  std::vector<std::string> passed_over;
  DIR* d = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!d) return files;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // What a link points to is not the directory's own: it is packed only when asked for.
    bool link = S_ISLNK(st.st_mode);
    if (link && ::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (link && links == Links::refuse) {
      passed_over.emplace_back(e->d_name);
      continue;
    }
    files.push_back({e->d_name, static_cast<uint64_t>(st.st_size)});
  }
  ::closedir(d);
  std::sort(files.begin(), files.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  std::sort(passed_over.begin(), passed_over.end());
  if (links_passed_over) *links_passed_over = std::move(passed_over);
  return files;
}

namespace {

// Enough for the directories of most containers, far below the descriptor limit.
constexpr size_t kCachedDirectories = 256;
// O_NOFOLLOW makes the open fail on a component that is a symbolic link.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

OutputTree::~OutputTree() {
  for (const Directory& d : cache_) ::close(d.fd);
  // The default AT_FDCWD is negative, so it is not closed.
  if (base_fd_ >= 0) ::close(base_fd_);
}

// The new directory is opened before the old one is closed, so a failure leaves the base
// unchanged. It belongs before the first create: cached directories stay tied to the base they
// were opened from.
bool OutputTree::set_base(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (base_fd_ >= 0) ::close(base_fd_);
  base_fd_ = fd;
  return true;
}

// Entries are found by the parent's id and the name. The id is used instead of the descriptor
// because the system reuses the numbers of closed descriptors.
int OutputTree::child(uint64_t parent_id, int parent_fd, std::string_view name, uint64_t& id) {
  for (Directory& d : cache_) {
    if (d.parent == parent_id && d.name == name) {
      d.used = ++clock_;
      id = d.id;
      return d.fd;
    }
  }
  std::string component(name);
  // A directory that exists already is fine; anything else is for the open to find.
  ::mkdirat(parent_fd, component.c_str(), 0777);
  int fd = ::openat(parent_fd, component.c_str(), kDirectoryFlags);
  if (fd < 0) return -1;
  if (cache_.size() == kCachedDirectories) {
    // The least used goes. Directories below it are no longer found through it; asked for
    // again, they are opened anew.
    auto oldest =
        std::min_element(cache_.begin(), cache_.end(),
                         [](const Directory& a, const Directory& b) { return a.used < b.used; });
    // The shortcut in open_directory must not hand out the descriptor that is closed here.
    if (oldest->fd == last_fd_) {
      last_path_.clear();
      last_fd_ = -1;
    }
    ::close(oldest->fd);
    cache_.erase(oldest);
  }
  // Ids are not reused, so entries below an evicted directory can no longer match and simply age
  // out.
  id = next_id_++;
  cache_.push_back({id, parent_id, std::move(component), fd, ++clock_});
  return fd;
}

int OutputTree::open_directory(std::string_view directory) {
  if (directory.empty()) return base_fd_;
  if (last_fd_ >= 0 && directory == last_path_) return last_fd_;
  // Id 0 stands for the base. "a/b" first looks up "a" under 0, then "b" under the id that lookup
  // returned.
  uint64_t id = 0;
  int fd = base_fd_;
  size_t start = 0;
  while (start <= directory.size()) {
    size_t end = std::min(directory.find('/', start), directory.size());
    if (end > start) {
      // The directory of the file being written stays open until the file is complete.
      fd = child(id, fd, directory.substr(start, end - start), id);
      if (fd < 0) return -1;
    }
    start = end + 1;
  }
  last_path_.assign(directory);
  last_fd_ = fd;
  return fd;
}

OutputTree::Created OutputTree::create(std::string_view path, Existing existing,
                                       std::span<const File* const> being_read) {
  size_t slash = path.rfind('/');
  std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  int dir = open_directory(directory);
  if (dir == -1) return {};
  file_name_.assign(slash == std::string_view::npos ? path : path.substr(slash + 1));
  replacement_.clear();
  int fd = ::openat(dir, file_name_.c_str(), kCreateFlags, 0666);
  if (fd < 0 && errno == EEXIST) {
    Created refused;
    refused.existed = true;
    if (existing != Existing::overwrite) return refused;
    struct stat st;
    if (::fstatat(dir, file_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      refused.not_regular = true;
      return refused;
    }
    // Replacing a file the run reads would take it away under the run's feet; any name of
    // it (a hard link, another spelling) is the same file.
    for (size_t i = 0; i < being_read.size(); ++i) {
      if (being_read[i] && being_read[i]->is_open() && same_identity(being_read[i]->fd(), st)) {
        refused.being_read = static_cast<int>(i);
        return refused;
      }
    }
    // The new file is written beside the old one and takes its name when it is complete.
    // Its name is short, so that it fits wherever the old one does.
    for (int n = 0; fd < 0 && n < 1000; ++n) {
      replacement_ = ".kestrax-" + std::to_string(::getpid()) + "-" + std::to_string(n);
      fd = ::openat(dir, replacement_.c_str(), kCreateFlags, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      refused.error = errno;
      replacement_.clear();
      return refused;
    }
  }
  if (fd < 0) return {};
  file_directory_ = dir;
  watch_output(dir, replacement_.empty() ? file_name_ : replacement_);
  return {File(fd), false};
}

int OutputTree::complete() {
  if (file_directory_ == -1) return 0;
  int error = 0;
  if (!replacement_.empty() &&
      ::renameat(file_directory_, replacement_.c_str(), file_directory_, file_name_.c_str()) != 0) {
    // A sticky directory, for one, lets the run make files but not replace another's.
    error = errno;
    ::unlinkat(file_directory_, replacement_.c_str(), 0);
  }
  replacement_.clear();
  file_directory_ = -1;
  unwatch_incomplete();
  return error;
}

// Only a replacement is unlinked. A file created under its own name stays on disk as far as it was
// written.
void OutputTree::abandon() {
  if (file_directory_ == -1) return;
  if (!replacement_.empty()) ::unlinkat(file_directory_, replacement_.c_str(), 0);
  replacement_.clear();
  file_directory_ = -1;
  unwatch_incomplete();
}

void OutputTree::discard() {
  if (file_directory_ != -1 && replacement_.empty()) {
    ::unlinkat(file_directory_, file_name_.c_str(), 0);
  }
  abandon();
}

bool OutputTree::adopt(std::string_view path, AheadFile& made, File& file) {
  size_t slash = path.rfind('/');
  std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  int dir = open_directory(directory);
  if (dir == -1) {
    made.drop();
    return false;
  }
  file_name_.assign(slash == std::string_view::npos ? path : path.substr(slash + 1));
  replacement_.clear();
  file_directory_ = dir;
  watch_output(dir, file_name_);
  made.release_slot();
  made.directory_.reset();
  file = std::move(made.file_);
  return true;
}

File OutputTree::base_directory() const {
  if (base_fd_ >= 0) return File(::fcntl(base_fd_, F_DUPFD_CLOEXEC, 0));
  return File(::open(".", kDirectoryFlags));
}

namespace {

// At most this many files and directories made ahead wait to be taken at a time.
constexpr int kAheadSlots = 4096;
constexpr int kAheadDirectorySlots = 256;

// What a signal handler must undo. A signal can arrive at any moment, so this is the one
// piece of process-wide state; it holds plain data that the handler may touch safely.
struct SignalCleanup {
  volatile sig_atomic_t terminal_saved = 0;
  struct termios terminal;
  volatile sig_atomic_t temp_set = 0;
  char temp_path[PATH_MAX];
  // The output being written: its directory and name.
  volatile sig_atomic_t output_set = 0;
  int output_directory = AT_FDCWD;
  char output_name[PATH_MAX];
  // The log not yet written out.
  const char* volatile log = nullptr;
  volatile size_t log_length = 0;
  // A log on a terminal whose last line is open gets a line end; a line on the console
  // terminal (the progress) is erased: the screen is left clean.
  volatile sig_atomic_t stdout_terminal = 0;
  volatile sig_atomic_t stdout_line_open = 0;
  volatile sig_atomic_t console_fd = -1;
  volatile sig_atomic_t console_line = 0;  // bytes after the console's last CR or LF
  // Files made ahead of the run's walk that no tree has taken yet: directory and name.
  struct Ahead {
    std::atomic<int> set{0};
    int directory = -1;
    char name[NAME_MAX + 1];
  };
  Ahead ahead[kAheadSlots];
  Ahead ahead_directories[kAheadDirectorySlots];
};
SignalCleanup g_cleanup;
// Threads that make files ahead may be making one now (from before its first system call to
// after its slot tells it); once a signal ends the run, none begins.
std::atomic<int> g_ahead_making{0};
std::atomic<bool> g_run_ending{false};

// Which slots of g_cleanup's tables a thread holds.
std::atomic<bool> g_ahead_taken[kAheadSlots];
std::atomic<bool> g_ahead_directory_taken[kAheadDirectorySlots];

// The search starts after the slot taken last, where the free ones most likely are.
std::atomic<size_t> g_next_slot{0};

template <size_t N>
int take_slot(std::atomic<bool> (&taken)[N]) {
  size_t start = g_next_slot.load(std::memory_order_relaxed);
  for (size_t n = 0; n < N; ++n) {
    size_t i = (start + n) % N;
    bool expected = false;
    if (!taken[i].load(std::memory_order_relaxed) &&
        taken[i].compare_exchange_strong(expected, true)) {
      g_next_slot.store(i + 1, std::memory_order_relaxed);
      return static_cast<int>(i);
    }
  }
  return -1;
}

// A job moved to the background must not be stopped for putting its terminal back.
void restore_terminal() {
  if (!g_cleanup.terminal_saved) return;
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &block, &previous);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_cleanup.terminal);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Only the foreground job owns the keyboard; touching the terminal from the background
// would stop the run.
bool in_foreground() {
  // Without a terminal on standard input tcgetpgrp returns -1, which equals no process group.
  return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

void write_from_handler(int fd, const char* text, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, text + done, length - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// The progress line that a log redirected away from the terminal leaves there.
void erase_console_line() {
  static constexpr char kBlanks[] =
      "                                                                ";
  int fd = g_cleanup.console_fd;
  if (g_cleanup.stdout_terminal || fd < 0 || g_cleanup.console_line <= 0) return;
  write_from_handler(fd, "\r", 1);
  for (size_t left = static_cast<size_t>(g_cleanup.console_line); left > 0;) {
    size_t n = std::min(left, sizeof kBlanks - 1);
    write_from_handler(fd, kBlanks, n);
    left -= n;
  }
  write_from_handler(fd, "\r", 1);
}

// Only calls that a signal handler may make.
extern "C" void on_fatal_signal(int sig) {
  // Files made ahead are made on threads that never take the signal: those being made now
  // are waited for (a moment; at most two seconds), so that each is in a slot below.
  g_run_ending.store(true);
  // Two seconds by the clock: on a loaded machine each pause lasts far longer than asked.
  constexpr int64_t kMostWait = 2'000'000'000;
  struct timespec start, now;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (int64_t waited = 0; g_ahead_making.load() != 0 && waited < kMostWait;) {
    struct timespec pause = {0, 100000};
    ::nanosleep(&pause, nullptr);
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    waited = (now.tv_sec - start.tv_sec) * 1'000'000'000 + (now.tv_nsec - start.tv_nsec);
  }
  erase_console_line();
  // A broken pipe has nowhere to write the log to.
  if (sig != SIGPIPE && g_cleanup.log) {
    write_from_handler(STDOUT_FILENO, g_cleanup.log, g_cleanup.log_length);
    if (g_cleanup.stdout_terminal && g_cleanup.stdout_line_open) {
      write_from_handler(STDOUT_FILENO, "\r\n", 2);
    }
  }
  // Files finished before stay; the one being written is incomplete.
  if (g_cleanup.output_set) ::unlinkat(g_cleanup.output_directory, g_cleanup.output_name, 0);
  for (const auto& made : g_cleanup.ahead) {
    if (made.set.load(std::memory_order_acquire)) ::unlinkat(made.directory, made.name, 0);
  }
  // Inner directories go before the ones around them: a pass removes what it can.
  for (bool removed = true; removed;) {
    removed = false;
    for (auto& made : g_cleanup.ahead_directories) {
      if (made.set.load(std::memory_order_acquire) &&
          ::unlinkat(made.directory, made.name, AT_REMOVEDIR) == 0) {
        made.set.store(0, std::memory_order_relaxed);
        removed = true;
      }
    }
  }
  if (g_cleanup.temp_set) ::unlink(g_cleanup.temp_path);
  restore_terminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void install_signal_handlers() {
  for (int sig : kCleanupSignals) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

template <size_t N>
void copy_path(char (&into)[N], std::string_view path) {
  size_t n = std::min(path.size(), sizeof into - 1);
  std::memcpy(into, path.data(), n);
  into[n] = 0;
}

// Writes until done; 0, or the system's error of the write that failed or wrote nothing.
// A channel left non-blocking by another program is waited for, not given up.
int write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p = {fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void leave_signals_to_other_threads() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : kCleanupSignals) sigaddset(&signals, sig);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void watch_output(int directory, std::string_view name) {
  // The flag is down while the fields change, so the handler cannot pair a new directory with an
  // old or half-copied name.
  g_cleanup.output_set = 0;
  g_cleanup.output_directory = directory;
  copy_path(g_cleanup.output_name, name);
  g_cleanup.output_set = 1;
}

void watch_incomplete(const std::string& path) {
  watch_output(AT_FDCWD, path);
}

void unwatch_incomplete() {
  g_cleanup.output_set = 0;
}

AheadFile& AheadFile::operator=(AheadFile&& other) noexcept {
  if (this != &other) {
    drop();
    file_ = std::move(other.file_);
    directory_ = std::move(other.directory_);
    name_ = std::move(other.name_);
    device_ = other.device_;
    inode_ = other.inode_;
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void AheadFile::release_slot() {
  if (slot_ < 0) return;
  g_cleanup.ahead[slot_].set.store(0, std::memory_order_release);
  g_ahead_taken[slot_].store(false, std::memory_order_release);
  slot_ = -1;
}

namespace {

// Whether the name in the directory holds the very file or directory made.
bool holds(const File& directory, const std::string& name, uint64_t device, uint64_t inode) {
  struct stat st;
  return ::fstatat(directory.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         static_cast<uint64_t>(st.st_dev) == device && static_cast<uint64_t>(st.st_ino) == inode;
}

}  // namespace

void AheadFile::drop() {
  // The slot goes first: a signal after the removal must not remove a file of the same name
  // that someone else made meanwhile.
  release_slot();
  if (directory_ && holds(*directory_, name_, device_, inode_)) {
    ::unlinkat(directory_->fd(), name_.c_str(), 0);
  }
  file_.close();
  directory_.reset();
}

AheadDirectory& AheadDirectory::operator=(AheadDirectory&& other) noexcept {
  if (this != &other) {
    drop();
    parent_ = std::move(other.parent_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    device_ = other.device_;
    inode_ = other.inode_;
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void AheadDirectory::keep() {
  if (slot_ >= 0) {
    g_cleanup.ahead_directories[slot_].set.store(0, std::memory_order_release);
    g_ahead_directory_taken[slot_].store(false, std::memory_order_release);
    slot_ = -1;
  }
  parent_.reset();
}

void AheadDirectory::drop() {
  bool ours = parent_ && holds(*parent_, name_, device_, inode_);
  std::shared_ptr<const File> parent = parent_;
  keep();
  // Only an empty one goes: what is in it was put there by someone.
  if (ours) ::unlinkat(parent->fd(), name_.c_str(), AT_REMOVEDIR);
}

AheadFile AheadDirectories::create(std::string_view path,
                                   std::vector<AheadDirectory>& made_on_the_way) {
  AheadFile made;
  size_t slash = path.rfind('/');
  std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.empty() || name.size() > NAME_MAX || !base_->is_open()) return made;
  // Told before the run's end is looked at, which a signal sets before it looks here.
  struct Making {
    Making() { g_ahead_making.fetch_add(1); }
    ~Making() { g_ahead_making.fetch_sub(1); }
  } making;
  if (g_run_ending.load()) return made;
  std::shared_ptr<const File> dir = base_;
  if (!directory.empty()) {
    if (last_ && directory == last_path_) {
      dir = last_;
    } else {
      size_t start = 0;
      while (dir && start <= directory.size()) {
        size_t end = std::min(directory.find('/', start), directory.size());
        if (end > start) {
          std::string component(directory.substr(start, end - start));
          File at(::openat(dir->fd(), component.c_str(), kDirectoryFlags));
          if (!at.is_open() && errno == ENOENT) {
            AheadDirectory made_here;
            made_here.slot_ = take_slot(g_ahead_directory_taken);
            if (made_here.slot_ < 0) return made;
            if (::mkdirat(dir->fd(), component.c_str(), 0777) == 0) {
              at = File(::openat(dir->fd(), component.c_str(), kDirectoryFlags));
              struct stat st;
              if (!at.is_open() || ::fstat(at.fd(), &st) != 0) {
                ::unlinkat(dir->fd(), component.c_str(), AT_REMOVEDIR);
                made_here.keep();
                return made;
              }
              auto& watched = g_cleanup.ahead_directories[made_here.slot_];
              watched.directory = dir->fd();
              copy_path(watched.name, component);
              watched.set.store(1, std::memory_order_release);
              made_here.parent_ = dir;
              made_here.name_ = std::move(component);
              made_here.path_.assign(directory.substr(0, end));
              made_here.device_ = static_cast<uint64_t>(st.st_dev);
              made_here.inode_ = static_cast<uint64_t>(st.st_ino);
              made_on_the_way.push_back(std::move(made_here));
            } else {
              made_here.keep();
              // Another thread made it meanwhile.
              at = File(::openat(dir->fd(), component.c_str(), kDirectoryFlags));
            }
          }
          if (!at.is_open()) return made;
          dir = std::make_shared<const File>(std::move(at));
        }
        start = end + 1;
      }
      last_path_.assign(directory);
      last_ = dir;
    }
  }
  int slot = take_slot(g_ahead_taken);
  if (slot < 0) return made;
  File file(::openat(dir->fd(), name.c_str(), kCreateFlags, 0666));
  struct stat st;
  if (!file.is_open() || ::fstat(file.fd(), &st) != 0) {
    g_ahead_taken[slot].store(false, std::memory_order_release);
    // Made but not to be told apart from another: it goes at once.
    if (file.is_open()) ::unlinkat(dir->fd(), name.c_str(), 0);
    return made;
  }
  auto& watched = g_cleanup.ahead[slot];
  watched.directory = dir->fd();
  copy_path(watched.name, name);
  watched.set.store(1, std::memory_order_release);
  made.file_ = std::move(file);
  made.directory_ = std::move(dir);
  made.name_ = std::move(name);
  made.device_ = static_cast<uint64_t>(st.st_dev);
  made.inode_ = static_cast<uint64_t>(st.st_ino);
  made.slot_ = slot;
  return made;
}

std::optional<TempFile> make_temp_file(const std::string& directory) {
  std::string name = directory.empty() ? std::string() : directory + "/";
  name += "KESTRAX-XXXXXX.TMP";
  // The 4 is the length of ".TMP", which stays; mkstemps replaces the X characters in place, so
  // name then holds the real name.
  int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) return std::nullopt;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  g_cleanup.temp_set = 0;
  copy_path(g_cleanup.temp_path, name);
  g_cleanup.temp_set = 1;
  return TempFile{File(fd), name};
}

void remove_temp_file(TempFile& temp) {
  g_cleanup.temp_set = 0;
  temp.file.close();
  ::unlink(temp.name.c_str());
}

SystemHost::SystemHost() : log_(new char[kLogSize]) {
  // A file size limit makes writes fail with EFBIG, which the run reports as a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  g_cleanup.log = log_.get();
  g_cleanup.log_length = 0;
  install_signal_handlers();
  stdout_is_terminal_ = ::isatty(STDOUT_FILENO) == 1;
  g_cleanup.stdout_terminal = stdout_is_terminal_;
  g_cleanup.stdout_line_open = 0;
  stderr_is_terminal_ = ::isatty(STDERR_FILENO) == 1;
  if (::isatty(STDIN_FILENO) == 1 && in_foreground() &&
      ::tcgetattr(STDIN_FILENO, &g_cleanup.terminal) == 0) {
    g_cleanup.terminal_saved = 1;
    struct termios raw = g_cleanup.terminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    keyboard_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
}

SystemHost::~SystemHost() {
  flush();
  if (console_on_stderr_line_) write_all(STDERR_FILENO, "\n");
  if (console_fd_ >= 0) ::close(console_fd_);
  restore_terminal();
  g_cleanup.terminal_saved = 0;
  g_cleanup.log = nullptr;
  g_cleanup.console_fd = -1;
}

void SystemHost::flush() {
  // What the signal handler would write is written now.
  size_t length = log_length_;
  g_cleanup.log_length = 0;
  log_length_ = 0;
  if (length > 0 && stdout_error_ == 0) {
    stdout_error_ = write_all(STDOUT_FILENO, std::string_view(log_.get(), length));
  }
}

void SystemHost::write_stdout(std::string_view text) {
  if (!text.empty()) g_cleanup.stdout_line_open = text.back() != '\n';
  // Once a write has failed, the log has a gap: nothing after it is written.
  if (stdout_error_ != 0) return;
  if (log_length_ + text.size() > kLogSize) flush();
  if (stdout_error_ != 0) return;
  if (text.size() > kLogSize) {
    stdout_error_ = write_all(STDOUT_FILENO, text);
    return;
  }
  std::memcpy(log_.get() + log_length_, text.data(), text.size());
  log_length_ += text.size();
  g_cleanup.log_length = log_length_;
  if (stdout_is_terminal_) flush();
}

void SystemHost::end_log() {
  flush();
  if (stdout_is_terminal_ && g_cleanup.stdout_line_open) {
    write_all(STDOUT_FILENO, "\r\n");
    g_cleanup.stdout_line_open = 0;
  }
}

void SystemHost::diagnose(std::string_view line) {
  flush();
  if (console_on_stderr_line_) {
    write_all(STDERR_FILENO, "\n");
    console_on_stderr_line_ = false;
  }
  std::string text = "kestrax: ";
  if (stderr_is_terminal_) {
    append_for_terminal(text, line);
  } else {
    text += line;
  }
  text += '\n';
  write_all(STDERR_FILENO, text);
}

bool SystemHost::console_is_terminal() {
  if (console_fd_ == -2) {
    console_fd_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    g_cleanup.console_fd = console_fd_;
  }
  return console_fd_ >= 0;
}

void SystemHost::write_stderr(std::string_view text) {
  flush();
  write_all(STDERR_FILENO, text);
  // Empty text leaves the state of the line as it was.
  if (!text.empty()) console_on_stderr_line_ = text.back() != '\n';
}

void SystemHost::write_console(std::string_view text) {
  flush();
  if (console_is_terminal()) {
    // Told before the write, so that a signal meanwhile erases what may have got there.
    size_t end = text.find_last_of("\r\n");
    size_t open = end == std::string_view::npos
                      ? static_cast<size_t>(g_cleanup.console_line) + text.size()
                      : text.size() - end - 1;
    g_cleanup.console_line = static_cast<sig_atomic_t>(std::min<size_t>(open, 1 << 12));
    write_all(console_fd_, text);
    return;
  }
  write_stderr(text);
}

bool SystemHost::escape_pressed() {
  // Checked on each call, because the job can be moved to the background during the run.
  if (!keyboard_ || !in_foreground()) return false;
  bool escape = false;
  unsigned char keys[64];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
    if (n <= 0) break;
    // Any 0x1B byte counts, including the one that begins the sequence of an arrow key.
    if (std::memchr(keys, 0x1B, static_cast<size_t>(n))) escape = true;
  }
  return escape;
}

}  // namespace kestrax
