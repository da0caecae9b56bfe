/*
 * Builds HF and BZ containers, which share one layout: a file count, a directory, then the
 * records. Both go through res and differ only in the 32-bit value before each zlib stream, the
 * plain size for HF and a constant for BZ.
 */
#include "support/res_containers.h"

#include <cstdint>
#include <functional>
#include <stdexcept>

#include "support/e2e.h"

namespace kestrax::test {

namespace {

std::string res(const Files& files, const std::vector<std::string>& stored_names,
                const char* format, const std::function<uint32_t(const StoredFile&)>& field) {
  for (const StoredFile& f : files) {
    if (!f.compressed) throw std::invalid_argument(std::string(format) + " compresses every file");
  }
  Bytes b;
  b.le32(u32(files.size()));
  // 4 for the count and 136 per entry (128 + 4 + 4): with two files the first record starts at
  // 276.
  uint32_t offset = u32(4 + 136 * files.size());
  std::string data;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string record = Bytes().le32(field(files[i])).str(zlib_compress(files[i].data)).data();
    // Must precede the append, while data.size() is still this record's start; the size written
    // includes the 4-byte field.
    b.field(stored_names[i], 128).le32(offset + u32(data.size())).le32(u32(record.size()));
    data += record;
  }
  return b.str(data).data();
}

std::vector<std::string> with_z(const Files& files) {
  std::vector<std::string> names;
  for (const StoredFile& f : files) {
    // Only a final a-z gets "z"; a digit or an empty name gets "Z".
    bool lower = !f.name.empty() && f.name.back() >= 'a' && f.name.back() <= 'z';
    names.push_back(f.name + (lower ? "z" : "Z"));
  }
  return names;
}

}  // namespace

std::string hf(const Files& files, const std::vector<std::string>& stored_names) {
  return res(files, stored_names, "HF", [](const StoredFile& f) { return u32(f.data.size()); });
}

std::string bz(const Files& files, const std::vector<std::string>& stored_names) {
  return res(files, stored_names, "BZ", [](const StoredFile&) { return 0xABCDEF01u; });
}

std::string hf_with_z(const Files& files) {
  return hf(files, with_z(files));
}

std::string bz_with_z(const Files& files) {
  return bz(files, with_z(files));
}

}  // namespace kestrax::test
