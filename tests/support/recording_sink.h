// A sink that records what a walk hands over instead of acting on it: each create, and each
// piece with its place and the kind of its method.
#pragma once

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/run.h"

namespace kestrax::test {

struct Copy {
  std::string name;
  uint64_t offset;
  uint64_t size;
  // 'S' stored, 'D' decompressed (zlib or LZSS), 'P' a format's own method.
  char mode = 'S';
  bool operator==(const Copy&) const = default;
};

inline void PrintTo(const Copy& c, std::ostream* os) {
  *os << c.name << "@" << c.offset << "+" << c.size << " " << c.mode;
}

// The names in `refused` cannot be created.
class RecordingSink final : public Sink {
 public:
  bool create_output(Run&, uint8_t* name, size_t max_length) override {
    name_.assign(reinterpret_cast<const char*>(name),
                 strnlen(reinterpret_cast<char*>(name), max_length));
    // As the extracting create does, the buffer gets the path used: no leading separator.
    if (rewrite && name_.starts_with('\\')) {
      name_.erase(0, 1);
      std::memcpy(name, name_.c_str(), name_.size() + 1);
    }
    created.push_back(name_);
    return !refused.count(name_);
  }
  void copy_piece(Run&, const Piece& piece) override {
    char mode = piece.method.kind == MethodKind::stored ? 'S'
                : piece.method.kind == MethodKind::own  ? 'P'
                                                        : 'D';
    copies.push_back({name_, piece.offset, piece.size, mode});
  }

  bool rewrite = false;
  std::set<std::string> refused;
  std::vector<std::string> created;
  std::vector<Copy> copies;

 private:
  std::string name_;
};

}  // namespace kestrax::test
