// The index: a container's items collected in memory by the reader's walk, so that any of
// them can be decoded later, alone, in any order. The library and the mount are built on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/host.h"
#include "io/item.h"

namespace kestrax {

struct IndexedItem {
  std::string stored_name;  // the bytes as stored
  std::string path;         // the path an extraction creates, "/" separators (converted)
  // Each piece's source is the index of a file in Index::sources.
  struct IndexedPiece {
    Piece piece;
    size_t source = 0;
  };
  std::vector<IndexedPiece> pieces;
  // The decoded size where the format tells it for a file of one piece, or the size of a
  // stored file; none where it is known only once decoded.
  std::optional<uint64_t> size() const;
  uint64_t stored_size() const;
};

struct Index {
  int format = -1;  // the registry row it was read as
  std::vector<IndexedItem> items;
  // The files the items' bytes lie in: the container first, then companions and decoded
  // blocks, each kept open (a decoded block's name is gone; its descriptor stays).
  std::vector<std::shared_ptr<const File>> sources;
  // How the walk ended: complete, or with the message and exit code that ended it.
  bool complete = true;
  std::string message;
  int exit_code = 0;
};

// Reads the container with the row's reader, or with the first row that recognises it
// (row < 0). A container that no row takes, or that cannot be opened, gives no items and
// the message and exit code the program would give. With a character set, names are
// converted from it as --names does (the caller knows the set exists).
Index index_container(const std::string& path, int row, const std::string& names = {});

struct DecodeResult {
  int code = 0;  // 0, or the exit code the extraction ends with
  std::string message;
};
// Writes the item's decoded bytes to the file, at its position; what an error leaves is the
// bytes decoded before it.
DecodeResult decode_item(const Index& index, size_t item, const File& out);

}  // namespace kestrax
