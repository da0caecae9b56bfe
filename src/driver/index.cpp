#include "driver/index.h"

#include <cstring>
#include <new>

#include "core/run.h"
#include "driver/reading.h"
#include "driver/services.h"

namespace kestrax {

std::optional<uint64_t> IndexedItem::size() const {
  // The decoded size a piece tells is its own; several decoded pieces (chunks) may tell
  // sizes that do not add up to the file's, which is then known once it is decoded.
  if (pieces.size() == 1 && pieces[0].piece.decoded_size) return pieces[0].piece.decoded_size;
  uint64_t total = 0;
  for (const IndexedPiece& p : pieces) {
    if (p.piece.method.kind != MethodKind::stored) return std::nullopt;
    total += p.piece.size;
  }
  return total;
}

uint64_t IndexedItem::stored_size() const {
  uint64_t total = 0;
  for (const IndexedPiece& p : pieces) total += p.piece.size;
  return total;
}

namespace {

// Nothing of a walk or a decode reaches a person: messages are kept in the result.
class SilentHost final : public Host {
 public:
  void write_stdout(std::string_view) override {}
  void write_console(std::string_view) override {}
  bool escape_pressed() override { return false; }
};

// Collects every stored file with its pieces; nothing is created.
class IndexSink final : public Sink {
 public:
  explicit IndexSink(Index& index) : index_(index) {}

  bool create_output(Run& run, uint8_t* name, size_t max_length) override {
    IndexedItem& item = index_.items.emplace_back();
    item.stored_name.assign(reinterpret_cast<const char*>(name),
                            strnlen(reinterpret_cast<const char*>(name), max_length));
    take_stored_name(run, name, max_length);
    item.path = run.output.path_work;
    return true;
  }

  void copy_piece(Run& run, const Piece& piece) override {
    if (index_.items.empty()) return;
    const File& source = piece.source ? *piece.source : *run.input.current;
    IndexedItem::IndexedPiece& indexed = index_.items.back().pieces.emplace_back();
    indexed.piece = piece;
    indexed.piece.source = nullptr;
    indexed.source = source_of(run, source);
  }

  void reader_abandoned(Run&) override {
    index_.items.clear();
    index_.sources.resize(1);
  }

 private:
  // The container is the first source; any other file is kept open as a source of its own,
  // once however many pieces it holds.
  size_t source_of(Run& run, const File& file) {
    if (&file == &run.input.container) return 0;
    for (size_t i = 1; i < index_.sources.size(); ++i) {
      if (index_.sources[i]->same_file(file)) return i;
    }
    auto kept = std::make_shared<File>(file.duplicate());
    if (!kept->is_open()) read_error();
    kept->keep_position();
    index_.sources.push_back(std::move(kept));
    return index_.sources.size() - 1;
  }

  Index& index_;
};

}  // namespace

Index index_container(const std::string& path, int row, const std::string& names) {
  Index index;
  SilentHost host;
  IndexSink sink(index);
  Run run(host, sink);
  bool opened = false;
  if (!names.empty() && !run.output.names.open(names)) {
    index.complete = false;
    index.message = names + ": unknown character set";
    index.exit_code = 1;
    return index;
  }
  try {
    run.input.container = open_existing(path);
    if (!run.input.container.is_open()) cannot_open();
    run.input.current = &run.input.container;
    run.input.container_time = run.input.container.modification_time();
    run.input.container_name = path;
    auto container = std::make_shared<File>(run.input.container.duplicate());
    if (!container->is_open()) cannot_open();
    container->keep_position();
    index.sources.push_back(std::move(container));
    opened = true;
    if (!(row >= 0 ? read_as(run, row) : read_detected(run))) not_recognized();
    index.format = run.current_format;
  } catch (const Fatal& fatal) {
    index.complete = false;
    index.message = fatal.message;
    index.exit_code = fatal.code;
    // A container no row takes has no items; one whose walk ended early keeps those found.
    index.format = opened && !(fatal.code == 3 && index.items.empty()) ? run.current_format : -1;
  } catch (const std::bad_alloc&) {
    index.complete = false;
    index.message = kNotEnoughMemoryText;
    index.exit_code = 7;
    index.format = opened ? run.current_format : -1;
  }
  discard_temp_output(run);
  return index;
}

DecodeResult decode_item(const Index& index, size_t item, const File& out) {
  DecodeResult result;
  SilentHost host;
  ExtractSink sink;
  Run run(host, sink);
  try {
    run.output.file = out.duplicate();
    if (!run.output.file.is_open()) write_error();
    for (const IndexedItem::IndexedPiece& indexed : index.items.at(item).pieces) {
      // A handle of its own, so that decodes of other items never move its position.
      File source = index.sources.at(indexed.source)->duplicate();
      if (!source.is_open()) read_error();
      source.keep_position();
      run.input.current = &source;
      Piece piece = indexed.piece;
      piece.source = &source;
      extract_piece(run, piece);
      flush_output(run);
      run.input.current = nullptr;
    }
  } catch (const Fatal& fatal) {
    result.code = fatal.code;
    result.message = fatal.message;
  } catch (const std::bad_alloc&) {
    result.code = 7;
    result.message = kNotEnoughMemoryText;
  }
  flush_output(run);
  discard_temp_output(run);
  return result;
}

}  // namespace kestrax
