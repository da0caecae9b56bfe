// What a reader hands the core for each stored file: its name and the pieces its bytes are
// made of, each piece with its source, its 64-bit place and the method that decodes it.
// Sinks act on them: extraction, VIEW, the listings for scripts, and the index that decodes
// any item later, alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace kestrax {

struct Run;
class File;
struct Piece;

enum class MethodKind : uint8_t { stored, zlib, lzss, own };

// A format's own decoder, bound to every parameter the walk resolved (keys, tables, runs).
// It is immutable and keeps nothing of the walk, so that one piece can be decoded at any
// time, in any order, on any thread.
class OwnMethod {
 public:
  virtual ~OwnMethod() = default;
  // The decoder's name, as the library reports it.
  virtual const char* name() const = 0;
  // The method listings for scripts show.
  virtual const char* listed_method() const { return "own"; }
  // VIEW's mark of the piece.
  virtual char mark() const { return ' '; }
  // Writes the piece's decoded bytes to the run's current output. The run's current input
  // is the piece's source; a piece with stored bytes finds it at the piece's offset.
  virtual void decode(Run& run, const Piece& piece) const = 0;
};

struct Method {
  MethodKind kind = MethodKind::stored;
  std::shared_ptr<const OwnMethod> own;  // with MethodKind::own

  static Method stored() { return {}; }
  static Method zlib() { return {MethodKind::zlib, nullptr}; }
  // One LZSS member that is exactly the piece's stored bytes.
  static Method lzss() { return {MethodKind::lzss, nullptr}; }
  static Method of(std::shared_ptr<const OwnMethod> own) {
    return {MethodKind::own, std::move(own)};
  }
  // A reader's decoder that needs nothing but its parameters.
  template <class M, class... Args>
  static Method make(Args&&... args) {
    return of(std::make_shared<const M>(std::forward<Args>(args)...));
  }
};

struct Piece {
  uint64_t offset = 0;
  uint64_t size = 0;  // stored bytes
  Method method;
  // Where the format tells it: the size the piece decodes to, which listings show.
  std::optional<uint64_t> decoded_size;
  // The file the stored bytes are read from: none is the reader's current input.
  const File* source = nullptr;
};

inline Piece stored_piece(uint64_t offset, uint64_t size) {
  return {offset, size, Method::stored(), std::nullopt, nullptr};
}
inline Piece method_piece(uint64_t offset, uint64_t size, Method method,
                          std::optional<uint64_t> decoded = std::nullopt) {
  return {offset, size, std::move(method), decoded, nullptr};
}

// "stored", "zlib", "lzss", or the own method's name.
const char* method_name(const Method& method);
// The same, but what an own method lists itself as.
const char* listed_method_name(const Method& method);

// The piece goes to the stored file created last; the output stays open for more pieces
// until close_output.
void copy_piece(Run& run, const Piece& piece);
// The whole of a file of one piece: the piece, then the output closed.
void copy_to_output(Run& run, const Piece& piece);

// Decodes the piece into a new temporary output whatever the sink (a directory that the
// format keeps compressed), and returns it for reading, or nullptr when it cannot be made.
const File* decode_to_temp_output(Run& run, const Piece& piece);

// The extracting copy of a piece into the current output, through its method.
void extract_piece(Run& run, const Piece& piece);

}  // namespace kestrax
