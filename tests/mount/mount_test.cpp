// kestrax --mount through real FUSE mounts: what a damaged container gives, the mount
// point and containers that are refused, names ignoring case, entries of one path, a
// foreground mount that SIGTERM unmounts, mapped files, and files decoded ahead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

std::string no_fuse() {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse to mount with";
  if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) return "no fusermount3";
  return "";
}

#define SKIP_WITHOUT_FUSE() \
  if (std::string reason = no_fuse(); !reason.empty()) GTEST_SKIP() << reason

bool mounted(const std::string& directory) {
  std::ifstream mounts("/proc/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    if (line.find(" " + directory + " ") != std::string::npos) return true;
  }
  return false;
}

// A mount point below a scratch directory, unmounted on every way out of a test.
struct MountPoint {
  ScratchDir dir;
  std::string path = dir / "mnt";
  MountPoint() { std::filesystem::create_directory(path); }
  ~MountPoint() {
    if (mounted(path)) {
      EXPECT_EQ(std::system(("fusermount3 -u '" + path + "'").c_str()), 0);
    }
  }
};

// Reads the whole file; the errno of a failed read, or 0.
int read_all(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  int error = n < 0 ? errno : 0;
  ::close(fd);
  return error;
}

// Mounts in the foreground, in a child whose pid is known; false if it never came up.
pid_t mount_in_foreground(const MountPoint& m, const std::string& container) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(m.dir.path().c_str()) != 0) _exit(127);
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    execl(KESTRAX_BINARY, "kestrax", "--mount=mnt", container.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; pid > 0 && i < 200 && !mounted(m.path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pid;
}

// Unmounts the mount of mount_in_foreground and sees its process end well.
void unmount_foreground(const MountPoint& m, pid_t pid) {
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(mounted(m.path));
}

// An H3LOD container: 32-byte entries from 92 of name, offset, decoded and packed size (0 for a
// file stored as is).
std::string lod(const std::vector<std::pair<std::string, std::string>>& files, bool packed) {
  Bytes b;
  b.str(std::string_view("LOD\0", 4)).le32(200).le32(static_cast<uint32_t>(files.size()));
  b.zeros(92 - b.size());
  auto offset = static_cast<uint32_t>(92 + 32 * files.size());
  std::string data;
  for (const auto& [name, bytes] : files) {
    std::string stored = packed ? zlib_compress(bytes) : bytes;
    b.field(name, 16).le32(offset + static_cast<uint32_t>(data.size()));
    b.le32(static_cast<uint32_t>(bytes.size())).le32(0);
    b.le32(packed ? static_cast<uint32_t>(stored.size()) : 0);
    data += stored;
  }
  return b.str(data).data();
}

// Bytes that deflate packs well, different for each file and each place in it.
std::string text_of(size_t n, int file) {
  std::string text;
  while (text.size() < n) {
    text += "file " + std::to_string(file) + " line " + std::to_string(text.size()) + "\n";
  }
  text.resize(n);
  return text;
}

// The decoded bytes the mount's process holds in memory files.
uint64_t bytes_in_memory_files(pid_t pid) {
  uint64_t total = 0;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds)) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    struct stat st;
    if (!error && target.starts_with("/memfd:") && stat(fd.path().c_str(), &st) == 0) {
      total += static_cast<uint64_t>(st.st_size);
    }
  }
  return total;
}

const Files kFiles = {
    {"FIRST.TXT", "first file"}, {"sub/TWO.BIN", pattern(9000, 1)}, {"THIRD.TXT", "third"}};

TEST(Mount, ADamagedContainerShowsWhatItHoldsAndAReadOfDataItLacksFails) {
  SKIP_WITHOUT_FUSE();
  MountPoint m;
  // Cut inside the second file's data: the directory is whole, the data is not.
  const std::string whole = build_plain_container("GRP", kFiles);
  write_file(m.dir / "CUT.GRP", whole.substr(0, 16 * 4 + 10 + 100));
  Result r = run_kestrax(m.dir.path(), {"--mount=mnt", "--background", "CUT.GRP"});
  ASSERT_EQ(r.code, 0) << r.console;
  EXPECT_EQ(list_files(m.path),
            (std::vector<std::string>{"FIRST.TXT", "THIRD.TXT", "sub/TWO.BIN"}));
  std::string bytes;
  EXPECT_EQ(read_all(m.path + "/FIRST.TXT", bytes), 0);
  EXPECT_EQ(bytes, "first file");
  EXPECT_EQ(read_all(m.path + "/sub/TWO.BIN", bytes), EIO);
  EXPECT_EQ(read_all(m.path + "/THIRD.TXT", bytes), EIO);
}

TEST(Mount, ADirectoryCutShortMountsTheFilesBeforeTheCutAndSaysWhy) {
  SKIP_WITHOUT_FUSE();
  MountPoint m;
  // IDPAK keeps its directory at the end: cut inside the last entry.
  const std::string whole = build_plain_container("IDPAK", kFiles);
  write_file(m.dir / "CUT.PAK", whole.substr(0, whole.size() - 10));
  Result r = run_kestrax(m.dir.path(), {"--mount=mnt", "--background", "CUT.PAK"});
  ASSERT_EQ(r.code, 0) << r.console;
  EXPECT_NE(r.console.find("Premature end of file"), std::string::npos) << r.console;
  EXPECT_EQ(list_files(m.path), (std::vector<std::string>{"FIRST.TXT", "sub/TWO.BIN"}));
}

TEST(Mount, RefusedBeforeAnythingIsMounted) {
  SKIP_WITHOUT_FUSE();
  MountPoint m;
  write_file(m.dir / "C.GRP", build_plain_container("GRP", kFiles));
  write_file(m.dir / "NOT.DAT", "not a container of any format");
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string said;
  } cases[] = {
      {{"--mount=mnt", "NOT.DAT"}, 3, "File format not recognized"},
      {{"--mount=mnt", "NONE.GRP"}, 4, "Can't open file"},
      {{"--mount=mnt", "-IDPAK", "C.GRP"}, 3, "File format not recognized"},
      {{"--mount=full", "C.GRP"}, 1, "not an empty directory"},
      {{"--mount=C.GRP", "C.GRP"}, 1, "Not a directory"},
  };
  std::filesystem::create_directory(m.dir / "full");
  write_file(m.dir / "full/KEEP", "kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    Result r = run_kestrax(m.dir.path(), c.arguments);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.console.find(c.said), std::string::npos) << r.console;
    EXPECT_FALSE(mounted(m.path));
    EXPECT_FALSE(mounted(m.dir / "full"));
  }
  EXPECT_EQ(read_file(m.dir / "full/KEEP"), "kept");
}

TEST(Mount, NamesIgnoringCaseAndTheFirstOfTwoEntriesOfOnePath) {
  SKIP_WITHOUT_FUSE();
  MountPoint m;
  const Files twice = {{"README.TXT", "first"}, {"README.TXT", "second"}, {"Maps/E1.MAP", "map"}};
  write_file(m.dir / "C.GRP", build_plain_container("GRP", twice));
  Result r = run_kestrax(m.dir.path(), {"--mount=mnt", "--background", "--ignore-case", "C.GRP"});
  ASSERT_EQ(r.code, 0) << r.console;
  EXPECT_NE(r.console.find("README.TXT: in the container more than once"), std::string::npos)
      << r.console;
  EXPECT_EQ(read_file(m.path + "/readme.txt"), "first");
  EXPECT_EQ(read_file(m.path + "/MAPS/e1.map"), "map");
  EXPECT_EQ(list_files(m.path), (std::vector<std::string>{"Maps/E1.MAP", "README.TXT"}));
}

TEST(Mount, MappedFilesHoldTheirBytes) {
  SKIP_WITHOUT_FUSE();
  MountPoint m;
  const std::string bytes = pattern(300000, 7);
  write_file(m.dir / "S.LOD", lod({{"S.BIN", bytes}}, false));
  write_file(m.dir / "P.LOD", lod({{"P.BIN", bytes}}, true));
  struct Case {
    std::string container, file;
    int sharing;
  } cases[] = {
      {"S.LOD", "S.BIN", MAP_PRIVATE},
      {"P.LOD", "P.BIN", MAP_PRIVATE},
      {"P.LOD", "P.BIN", MAP_SHARED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container + (c.sharing == MAP_SHARED ? " shared" : " private"));
    Result r = run_kestrax(m.dir.path(), {"--mount=mnt", "--background", "-H3LOD", c.container});
    ASSERT_EQ(r.code, 0) << r.console;
    int fd = ::open((m.path + "/" + c.file).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* mapped = mmap(nullptr, bytes.size(), PROT_READ, c.sharing, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED) << std::strerror(errno);
    EXPECT_TRUE(std::string_view(static_cast<const char*>(mapped), bytes.size()) == bytes);
    munmap(mapped, bytes.size());
    ::close(fd);
    ASSERT_EQ(std::system(("fusermount3 -u '" + m.path + "'").c_str()), 0);
  }
}

TEST(Mount, FilesDecodedAheadAndDroppedForRoomReadRightAgain) {
  SKIP_WITHOUT_FUSE();
  MountPoint m;
  // More decoded bytes than the cache keeps in memory (64 MiB), so that files read once make
  // room for those decoded ahead.
  constexpr int kCount = 36;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < kCount; ++i) {
    files.emplace_back("F" + std::to_string(100 + i) + ".TXT", text_of(2u << 20, i));
  }
  write_file(m.dir / "C.LOD", lod(files, true));
  pid_t pid = mount_in_foreground(m, "C.LOD");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(mounted(m.path));
  ASSERT_EQ(list_files(m.path).size(), files.size());
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(read_file(m.path + "/" + name) == bytes) << name;
  }
  // The cache, and a file or two whose release the kernel has yet to send.
  EXPECT_LE(bytes_in_memory_files(pid), uint64_t{64 + 4} << 20);
  // The first ones were dropped: decoded again, they read the same.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(read_file(m.path + "/" + files[i].first) == files[i].second) << i;
  }
  unmount_foreground(m, pid);
}

TEST(Mount, InTheForegroundUntilSigtermUnmountsIt) {
  SKIP_WITHOUT_FUSE();
  MountPoint m;
  write_file(m.dir / "C.GRP", build_plain_container("GRP", kFiles));
  pid_t pid = mount_in_foreground(m, "C.GRP");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(mounted(m.path));
  EXPECT_EQ(read_file(m.path + "/THIRD.TXT"), "third");
  unmount_foreground(m, pid);
  EXPECT_TRUE(std::filesystem::is_empty(m.path));
}

}  // namespace
}  // namespace kestrax::test
