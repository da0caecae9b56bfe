#include "mount/mount.h"

#define FUSE_USE_VERSION 312
#include <dirent.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kestrax.h"

namespace kestrax {

namespace {

void say(const std::string& line) {
  std::fputs(("kestrax: " + line + "\n").c_str(), stderr);
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Files decoded ahead of the reader, after the one it opens: a copy of a directory opens
// them one after another.
constexpr size_t kFilesAhead = 8;
// The largest read the kernel asks for. A reply is spliced through a pipe, which holds 1 MiB
// unless the system allows more, and must take the reply's header and a page or two beside
// the data; a larger request is copied through memory instead, at twice the cost.
constexpr unsigned kMaxRead = 512 * 1024;

struct Node {
  std::string name;
  bool directory = false;
  size_t entry = 0;                        // a file's entry in the archive
  std::map<std::string, size_t> children;  // by name, lower-cased when case is ignored
  std::optional<uint64_t> size;            // a file's decoded size, once known
  bool stored = false;                     // read in place from the container
  size_t parent = 0;
  size_t place = 0;           // a file's place in its parent's files
  std::vector<size_t> files;  // a directory's files in the container's order
};

// An open file: where its bytes lie, read without any lock.
struct OpenFile {
  int fd = -1;
  uint64_t offset = 0;  // of the file's first byte in fd
  uint64_t held = 0;    // bytes the descriptor holds of it
  uint64_t size = 0;    // the size the tree shows
  bool whole = true;    // held is all of it, decoded without an error
};

// The archive and its tree. FUSE serves many readers on many threads; the library's calls
// used here may run on several at once, and the lock guards the sizes learnt.
class FileSystem {
 public:
  FileSystem(kx_archive* archive, bool ignore_case, const struct stat& container)
      : archive_(archive), ignore_case_(ignore_case), container_(container) {
    nodes_.push_back({"", true, 0, {}, std::nullopt, false, 0, 0, {}});
  }
  ~FileSystem() {
    // Files still open when the file system was unmounted: the kernel releases them no more.
    for (OpenFile* file : open_files_) {
      close(file->fd);
      delete file;
    }
    kx_close(archive_);
  }
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // The tree of the entries' paths, as an extraction makes it: the first of two entries of
  // one path is the one shown.
  void build() {
    for (size_t i = 0; i < kx_entry_count(archive_); ++i) {
      kx_entry entry;
      if (kx_entry_at(archive_, i, &entry) != 0) continue;
      std::string path = entry.path;
      size_t node = 0;
      size_t start = 0;
      bool placed = false;
      while (true) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
        bool last = slash == std::string::npos;
        if (part.empty() && !last) {
          start = slash + 1;
          continue;
        }
        auto found = nodes_[node].children.find(key(part));
        if (found != nodes_[node].children.end()) {
          if (last || !nodes_[found->second].directory) break;
          node = found->second;
        } else {
          size_t made = nodes_.size();
          nodes_.push_back({part,
                            !last,
                            i,
                            {},
                            std::nullopt,
                            std::strcmp(entry.method, "stored") == 0,
                            node,
                            0,
                            {}});
          if (last && entry.size >= 0) nodes_[made].size = static_cast<uint64_t>(entry.size);
          nodes_[node].children.emplace(key(part), made);
          if (last) {
            nodes_[made].place = nodes_[node].files.size();
            nodes_[node].files.push_back(made);
          }
          if (last) {
            placed = true;
            break;
          }
          node = made;
        }
        start = slash + 1;
      }
      if (!placed) say(path + ": in the container more than once; the first is shown");
    }
  }

  int getattr(const char* path, struct stat* st) {
    std::optional<size_t> node = lookup(path);
    if (!node) return -ENOENT;
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_atim = st->st_mtim = st->st_ctim = container_.st_mtim;
    const Node& n = nodes_[*node];
    if (n.directory) {
      st->st_mode = S_IFDIR | 0555;
      st->st_nlink = 2;
      return 0;
    }
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(size_of(*node));
    st->st_blocks = (st->st_size + 511) / 512;
    // Readers that size their buffers by it ask for few large reads.
    st->st_blksize = kMaxRead;
    return 0;
  }

  int readdir(const char* path, void* buffer, fuse_fill_dir_t fill) {
    std::optional<size_t> node = lookup(path);
    if (!node) return -ENOENT;
    if (!nodes_[*node].directory) return -ENOTDIR;
    decode_ahead(*node, 0);
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& [name, child] : nodes_[*node].children) {
      fill(buffer, nodes_[child].name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
  }

  int open(const char* path, struct fuse_file_info* fi) {
    std::optional<size_t> node = lookup(path);
    if (!node) return -ENOENT;
    const Node& n = nodes_[*node];
    if (n.directory) return -EISDIR;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    decode_ahead(n.parent, n.place + 1);
    auto file = std::make_unique<OpenFile>();
    int code = kx_data(archive_, n.entry, &file->fd, &file->offset, &file->held);
    if (file->fd < 0) return -EIO;
    file->size = size_of(*node);
    // A container cut short holds less than its directory says.
    struct stat st;
    uint64_t there = fstat(file->fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > file->offset
                         ? static_cast<uint64_t>(st.st_size) - file->offset
                         : 0;
    file->held = std::min(file->held, there);
    file->whole = code == 0 && file->held >= file->size;
    {
      std::lock_guard<std::mutex> hold(open_files_lock_);
      open_files_.insert(file.get());
    }
    fi->fh = reinterpret_cast<uint64_t>(file.release());
    // The bytes never change while mounted.
    fi->keep_cache = 1;
    // A stored file goes from the container's pages to the reader's buffer in one copy; its
    // pages are not cached a second time, which costs more than the read. The kernel then
    // maps it privately only (MAP_SHARED fails with ENODEV); a decoded file keeps both.
    if (n.stored) fi->direct_io = 1;
    return 0;
  }

  // The reply is a splice from the file's descriptor: the kernel moves the bytes itself.
  static int read(struct fuse_bufvec** out, size_t size, off_t offset, struct fuse_file_info* fi) {
    // FUSE keeps an open file's handle as a number: ours is its record's address.
    const OpenFile& file =
        *reinterpret_cast<const OpenFile*>(fi->fh);  // NOLINT(performance-no-int-to-ptr)
    uint64_t from = static_cast<uint64_t>(offset);
    // Data the container does not hold is not made up.
    if (!file.whole && from + size > file.held) return -EIO;
    size_t want =
        from >= file.size ? 0 : static_cast<size_t>(std::min<uint64_t>(size, file.size - from));
    auto* vector = static_cast<struct fuse_bufvec*>(std::malloc(sizeof(struct fuse_bufvec)));
    if (!vector) return -ENOMEM;
    std::memset(vector, 0, sizeof *vector);
    vector->count = 1;
    vector->buf[0].size = want;
    vector->buf[0].flags =
        static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK | FUSE_BUF_FD_RETRY);
    vector->buf[0].fd = file.fd;
    vector->buf[0].pos = static_cast<off_t>(file.offset + from);
    *out = vector;
    return 0;
  }

  void release(struct fuse_file_info* fi) {
    auto* file = reinterpret_cast<OpenFile*>(fi->fh);  // NOLINT(performance-no-int-to-ptr)
    {
      std::lock_guard<std::mutex> hold(open_files_lock_);
      open_files_.erase(file);
    }
    close(file->fd);
    delete file;
  }

 private:
  std::string key(const std::string& name) const { return ignore_case_ ? lowered(name) : name; }

  std::optional<size_t> lookup(const char* path) const {
    size_t node = 0;
    std::string rest = path;
    size_t start = 0;
    while (start < rest.size()) {
      size_t slash = rest.find('/', start);
      if (slash == std::string::npos) slash = rest.size();
      if (slash > start) {
        if (!nodes_[node].directory) return std::nullopt;
        auto found = nodes_[node].children.find(key(rest.substr(start, slash - start)));
        if (found == nodes_[node].children.end()) return std::nullopt;
        node = found->second;
      }
      start = slash + 1;
    }
    return node;
  }

  // A size the format does not store is known once the file is decoded, at its first
  // lookup; what is decoded stays in the library's cache for the reads.
  uint64_t size_of(size_t node) {
    Node& n = nodes_[node];
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (n.size) return *n.size;
    }
    uint64_t size = 0;
    kx_size(archive_, n.entry, &size);
    std::lock_guard<std::mutex> hold(lock_);
    n.size = size;
    return size;
  }

  // The directory's files from the place on, a few, decoded on the library's threads.
  void decode_ahead(size_t directory, size_t place) {
    const std::vector<size_t>& files = nodes_[directory].files;
    for (size_t i = place; i < files.size() && i < place + kFilesAhead; ++i) {
      kx_decode_ahead(archive_, nodes_[files[i]].entry);
    }
  }

  kx_archive* archive_;
  bool ignore_case_;
  struct stat container_;
  std::vector<Node> nodes_;
  std::mutex lock_;
  // The files open now, which reads find through their handles without a lock.
  std::mutex open_files_lock_;
  std::unordered_set<OpenFile*> open_files_;
};

FileSystem* file_system() {
  return static_cast<FileSystem*>(fuse_get_context()->private_data);
}

void* init(struct fuse_conn_info* conn, struct fuse_config* config) {
  conn->want |= conn->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
  // As the mount option says: libfuse refuses an init that differs from it.
  conn->max_read = kMaxRead;
  // Nothing in the tree ever changes: the kernel may keep what it learnt.
  config->entry_timeout = 3600;
  config->attr_timeout = 3600;
  config->negative_timeout = 3600;
  config->kernel_cache = 1;
  return fuse_get_context()->private_data;
}

struct fuse_operations operations() {
  struct fuse_operations ops {};
  ops.init = init;
  ops.getattr = [](const char* path, struct stat* st, struct fuse_file_info*) {
    return file_system()->getattr(path, st);
  };
  ops.readdir = [](const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
                   struct fuse_file_info*,
                   enum fuse_readdir_flags) { return file_system()->readdir(path, buffer, fill); };
  ops.open = [](const char* path, struct fuse_file_info* fi) {
    return file_system()->open(path, fi);
  };
  ops.read_buf = [](const char*, struct fuse_bufvec** out, size_t size, off_t offset,
                    struct fuse_file_info* fi) { return FileSystem::read(out, size, offset, fi); };
  ops.release = [](const char*, struct fuse_file_info* fi) {
    file_system()->release(fi);
    return 0;
  };
  return ops;
}

// The mount point must be an empty directory: a mount would hide what it holds.
bool usable_mount_point(const std::string& directory) {
  DIR* d = opendir(directory.c_str());
  if (!d) {
    say(directory + ": " + std::strerror(errno));
    return false;
  }
  bool empty = true;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  }
  closedir(d);
  if (!empty) say(directory + ": not an empty directory; a mount would hide what it holds");
  return empty;
}

// The message as the log shows it, on a line of its own.
std::string without_line_breaks(std::string message) {
  while (!message.empty() && (message.front() == '\r' || message.front() == '\n')) {
    message.erase(0, 1);
  }
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n')) message.pop_back();
  return message;
}

struct MountRequest {
  std::string container;
  std::string format;  // a switch, or empty to detect
  std::string directory;
  bool ignore_case = false;
  bool background = false;           // detach once the file system is mounted
  std::optional<std::string> names;  // --names: the stored names' character set
};

// False, with the reason told, for a command line that is no mount.
bool parse(int argc, char** argv, MountRequest& request) {
  bool container_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mount" && i + 1 < argc) {
      request.directory = argv[++i];
    } else if (a.starts_with("--mount=")) {
      request.directory = a.substr(8);
    } else if (a == "--names" && i + 1 < argc) {
      request.names = argv[++i];
    } else if (a.starts_with("--names=")) {
      request.names = a.substr(8);
    } else if (a == "--background") {
      request.background = true;
    } else if (a == "--ignore-case") {
      request.ignore_case = true;
    } else if ((a.size() > 1 && (a[0] == '/' || a[0] == '-')) && request.format.empty() &&
               !a.starts_with("--")) {
      request.format = a.substr(1);
    } else if (!a.starts_with("--") && !container_given) {
      request.container = a;
      container_given = true;
    } else {
      say(a +
          ": not taken with --mount (--mount=DIR [--background] [--ignore-case] "
          "[--names=CHARSET] [/FORMAT] CONTAINER)");
      return false;
    }
  }
  if (request.directory.empty()) say("--mount needs a directory");
  if (!container_given) say("--mount needs a container");
  return !request.directory.empty() && container_given;
}

int mount_container(const MountRequest& request) {
  // A mount in the background lives on after the command that started it: it must not keep
  // that command's pipes and files open, or whoever reads them waits for it.
  if (request.background) close_range(3, ~0U, 0);
  struct stat container;
  kx_archive* archive = nullptr;
  int code = kx_open_with_names(request.container.c_str(),
                                request.format.empty() ? nullptr : request.format.c_str(),
                                request.names ? request.names->c_str() : nullptr, &archive);
  if (code == 1) {
    say("--names=" + *request.names + ": unknown character set (iconv -l lists them)");
    return code;
  }
  if (code != 0) {
    say(request.container + ": " + without_line_breaks(kx_last_error(nullptr)));
    return code;
  }
  if (stat(request.container.c_str(), &container) != 0)
    std::memset(&container, 0, sizeof container);
  FileSystem fs(archive, request.ignore_case, container);
  if (!kx_complete(archive)) {
    say(request.container + ": " + without_line_breaks(kx_last_error(archive)) +
        "; the files before it are shown");
  }
  if (!usable_mount_point(request.directory)) return 1;
  fs.build();

  // FUSE unmounts on SIGINT, SIGTERM and SIGHUP with handlers of its own, which it sets only
  // where none is set.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
  std::vector<std::string> arguments = {
      "kestrax", "-o",
      "ro,default_permissions,fsname=kestrax,subtype=kestrax,max_read=" + std::to_string(kMaxRead)};
  std::vector<char*> argv;
  argv.reserve(arguments.size());
  for (std::string& a : arguments) argv.push_back(a.data());
  struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  struct fuse_operations ops = operations();
  struct fuse* fuse = fuse_new(&args, &ops, sizeof ops, &fs);
  fuse_opt_free_args(&args);
  if (!fuse) return 4;
  int served = 4;
  // Unmounting goes by the mount point's whole path: the file system may serve from "/".
  char whole[PATH_MAX];
  std::string mount_point = realpath(request.directory.c_str(), whole) ? whole : request.directory;
  if (fuse_mount(fuse, mount_point.c_str()) == 0) {
    struct fuse_session* session = fuse_get_session(fuse);
    // In the background the command returns once the file system is mounted.
    if (fuse_daemonize(request.background ? 0 : 1) == 0 && fuse_set_signal_handlers(session) == 0) {
      struct fuse_loop_config* config = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(config, 16);
      int result = fuse_loop_mt(fuse, config);
      fuse_loop_cfg_destroy(config);
      fuse_remove_signal_handlers(session);
      // A signal that ends the loop unmounts as cleanly as fusermount3 -u does.
      served = result == 0 || result == SIGINT || result == SIGTERM || result == SIGHUP ? 0 : 4;
    }
    fuse_unmount(fuse);
  } else {
    say(request.directory + ": cannot mount");
  }
  fuse_destroy(fuse);
  return served;
}

}  // namespace

int mount_main(int argc, char** argv) {
  MountRequest request;
  if (!parse(argc, argv, request)) return 1;
  return mount_container(request);
}

}  // namespace kestrax
