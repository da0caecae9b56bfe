// Faults of the system around a run: a full file system, a read-only one, and containers
// whose offsets lie near 4 GiB.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/e2e.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

// A small file system of its own, mounted for the test when it runs as root.
class Tmpfs {
 public:
  Tmpfs(const std::string& path, const std::string& options) : path_(path) {
    std::filesystem::create_directories(path);
    mounted_ = geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount(path_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

#define REQUIRE_MOUNTED(fs) \
  if (!(fs).mounted()) GTEST_SKIP() << "needs root to mount a tmpfs; not run"

TEST(Faults, AFullFileSystemEndsTheRunAndACreateLeavesNoContainer) {
  ScratchDir dir;
  write_file(dir / "C.GRP",
             build_plain_container("GRP", {{"SMALL", "small"}, {"BIG", pattern(256 * 1024)}}));
  Tmpfs full(dir / "full", "size=64k");
  REQUIRE_MOUNTED(full);
  Result r = run_kestrax(dir / "full", {"../C.GRP"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\nSMALL\r\nBIG" + kNoSpace + summary(2));
  EXPECT_EQ(read_file(dir / "full/SMALL"), "small");
  // A container made on the full file system is taken away again.
  write_file(dir / "src/a.bin", pattern(256 * 1024));
  r = run_kestrax(dir / "src", {"-CREATE=../full/NEW.GRP", "/GRP"});
  EXPECT_EQ(r.code, 4);
  EXPECT_FALSE(exists(dir / "full/NEW.GRP"));
}

TEST(Faults, AReadOnlyFileSystemCountsEveryFileAsAnError) {
  ScratchDir dir;
  write_file(dir / "C.GRP", build_plain_container("GRP", {{"A", "a"}, {"SUB\\B", "b"}}));
  Tmpfs read_only(dir / "ro", "ro,size=64k");
  REQUIRE_MOUNTED(read_only);
  Result r = run_kestrax(dir / "ro", {"../C.GRP"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\nA" + kCantCreate + "\r\nSUB\\B" + kCantCreate + summary(0, 2));
  EXPECT_NE(r.console.find("A: Read-only file system"), std::string::npos) << r.console;
}

// Where --overwrite cannot replace a file, standard error tells the system's reason, and
// the old file stays without a file beside it.
TEST(Faults, AReplacementThatCannotBeMadeSaysWhy) {
  ScratchDir dir;
  write_file(dir / "C.GRP", build_plain_container("GRP", {{"A", "new"}}));
  Tmpfs fs(dir / "fs", "size=64k");
  REQUIRE_MOUNTED(fs);
  write_file(dir / "fs/A", "old");
  // Read-only: no file can be made beside the old one.
  ASSERT_EQ(::mount("tmpfs", (dir / "fs").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
  Result r = run_kestrax(dir / "fs", {"../C.GRP", "--overwrite"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\nA" + kCantCreate + summary(0, 1));
  EXPECT_EQ(r.console, "kestrax: A: cannot be replaced: Read-only file system\n");
  EXPECT_EQ(read_file(dir / "fs/A"), "old");
  ASSERT_EQ(::mount("tmpfs", (dir / "fs").c_str(), "tmpfs", MS_REMOUNT, nullptr), 0);
  // A file mounted over: the new one is written, but cannot take the old one's place.
  write_file(dir / "other", "mounted");
  ASSERT_EQ(::mount((dir / "other").c_str(), (dir / "fs/A").c_str(), nullptr, MS_BIND, nullptr), 0);
  r = run_kestrax(dir / "fs", {"../C.GRP", "--overwrite"});
  ::umount((dir / "fs/A").c_str());
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\nA" + summary(1, 1));
  EXPECT_EQ(r.console, "kestrax: A: cannot be replaced: Device or resource busy\n");
  EXPECT_EQ(read_file(dir / "other"), "mounted");
  EXPECT_EQ(list_files(dir / "fs"), std::vector<std::string>{"A"});
}

// An IDPAK container of more than 4 GiB, sparse on disk: its directory at the start and
// the files where the entries say.
struct Entry {
  std::string name;
  uint32_t offset;
  uint32_t size;
  std::string data;  // written at the offset
};
void write_sparse_pak(const std::string& path, const std::vector<Entry>& entries, uint64_t size) {
  Bytes directory;
  for (const Entry& e : entries) directory.field(e.name, 56).le32(e.offset).le32(e.size);
  Bytes header;
  header.str("PACK").le32(12).le32(static_cast<uint32_t>(directory.size()));
  {
    std::ofstream f(path, std::ios::binary);
    f << header.data() << directory.data();
  }
  std::filesystem::resize_file(path, size);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const Entry& e : entries) {
    f.seekp(static_cast<std::streamoff>(e.offset));
    f.write(e.data.data(), static_cast<std::streamsize>(e.data.size()));
  }
}

TEST(Faults, OffsetsNear4GiBAreReadWhereTheyPointAndNeverWrap) {
  ScratchDir dir;
  std::string high = pattern(0x100, 3);
  std::string low = pattern(0x40, 4);
  write_sparse_pak(dir / "BIG.PAK",
                   {{"HIGH", 0xFFFFFE00u, 0x100, high}, {"LOW", 0x40000000u, 0x40, low}},
                   0x100000000ull);
  std::filesystem::create_directory(dir / "out");
  Result r = run_kestrax(dir / "out", {"-IDPAK", "../BIG.PAK"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out/HIGH"), high);
  EXPECT_EQ(read_file(dir / "out/LOW"), low);
  // A file that would run past 4 GiB ends at the container's end; nothing comes from its
  // start as a wrapped position would read.
  write_sparse_pak(dir / "WRAP.PAK", {{"WRAP", 0xFFFFFFF0u, 0x20, std::string(16, 'w')}},
                   0x100000000ull);
  std::filesystem::create_directory(dir / "wrap");
  r = run_kestrax(dir / "wrap", {"-IDPAK", "../WRAP.PAK"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "\r\nWRAP" + kPrematureEnd + summary(1));
  EXPECT_EQ(read_file(dir / "wrap/WRAP"), std::string(16, 'w'));
}

}  // namespace
}  // namespace kestrax::test
