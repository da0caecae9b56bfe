// Running the real binary in a scratch directory, and building containers byte by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrax::test {

// A fresh directory below the system's temporary directory, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

struct Result {
  int code = -1;
  std::string out;      // standard output: the log
  std::string console;  // the console channel (standard error without a terminal)
};

// Runs kestrax with the arguments in the directory, without a terminal.
Result run_kestrax(const std::string& directory, const std::vector<std::string>& arguments);
// The same with output files limited to the given KiB, as on a disk that is full.
Result run_kestrax_limited(const std::string& directory, const std::vector<std::string>& arguments,
                           int file_size_kib);

void write_file(const std::string& path, std::string_view bytes);
// The bytes, then the tail at `at`, far behind them, with a hole between. False where the
// file system refuses a file that large.
bool write_sparse(const std::string& path, const std::string& head, uint64_t at,
                  const std::string& tail);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Names of the regular files below the directory, relative and sorted.
std::vector<std::string> list_files(const std::string& directory);
int64_t modification_time(const std::string& path);
void set_modification_time(const std::string& path, int64_t seconds);

// Little-endian byte builder for container fixtures.
class Bytes {
 public:
  Bytes& le16(uint32_t v);
  Bytes& le32(uint32_t v);
  Bytes& be16(uint32_t v);
  Bytes& be32(uint32_t v);
  Bytes& u8(uint32_t v);
  Bytes& str(std::string_view s);
  // The text padded with zero bytes (or cut) to the width.
  Bytes& field(std::string_view s, size_t width);
  Bytes& zeros(size_t n);
  Bytes& patch_le32(size_t at, uint32_t v);
  size_t size() const { return data_.size(); }
  const std::string& data() const { return data_; }
  operator std::string_view() const { return data_; }

 private:
  std::string data_;
};

// zlib-wrapped deflate data of the bytes.
std::string zlib_compress(std::string_view bytes);
// What zlib-wrapped deflate data decodes to, if it is one whole stream and nothing else.
std::optional<std::string> zlib_unpack(std::string_view stream);
// Deterministic bytes that are not all alike.
std::string pattern(size_t n, uint32_t seed = 1);

}  // namespace kestrax::test
