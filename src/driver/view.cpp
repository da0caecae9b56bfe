/*
 * Turns a reader's create and copy calls into listing lines. The create call keeps the name and
 * whether it is selected; the copy calls that follow depend on both, so a create must come before
 * its pieces. Each selected piece goes to the virtual list, which for VIEW builds one line in the
 * run's scratch buffer and sends it out.
 */
#include <cstring>

#include "driver/services.h"
#include "io/console.h"
#include "io/names.h"

namespace kestrax {

bool ListingSink::create_output(Run& run, uint8_t* name, size_t max_length) {
  poll_cancel(run);
  size_t length = strnlen(reinterpret_cast<const char*>(name), max_length);
  stored_name_.assign(reinterpret_cast<const char*>(name), length);
  listed_name_.assign(stored_name_);
  run.output.names.convert(listed_name_);
  run.output.passed_over = !is_selected(run, listed_name_);
  // True even for a name passed over: its pieces still arrive, and copy_piece drops them.
  return true;
}

void ListingSink::copy_piece(Run& run, const Piece& piece) {
  if (!run.output.passed_over) list(run, piece);
}

namespace {

constexpr size_t kDecimalField = 14;

void append_decimal_field(std::string& line, uint64_t value) {
  size_t start = line.size();
  append_decimal(line, value);
  size_t width = line.size() - start;
  // A number of four characters gets ten spaces before it, behind what the line already holds.
  line.insert(start, kDecimalField - width, ' ');
}

}  // namespace

ViewSink::ViewSink(bool decimal) : decimal_(decimal) {
  name_.reserve(512);
}

// One line of the listing, written in one piece.
char view_mark(const Method& method) {
  switch (method.kind) {
    case MethodKind::stored:
      return ' ';
    case MethodKind::zlib:
      return 'Z';
    case MethodKind::lzss:
      return 'L';
    case MethodKind::own:
      break;
  }
  return method.own->mark();
}

void ViewSink::list(Run& run, const Piece& piece) {
  // With --names the name is shown as converted; the code page 850 table is for the bytes.
  name_.assign(listed_name_);
  if (!run.output.names.active()) {
    // This overwrites only the copy, so the file's next piece starts again from the unconverted
    // listed_name_.
    convert_name(reinterpret_cast<uint8_t*>(name_.data()), name_.size());
  }
  std::string& line = run.scratch_line;
  line.clear();
  line += view_mark(piece.method);
  if (decimal_) {
    append_decimal_field(line, piece.offset);
    append_decimal_field(line, piece.size);
  } else {
    line += ' ';
    append_hex_position(line, piece.offset);
    line += ' ';
    append_hex_position(line, piece.size);
  }
  line += ' ';
  append_shown_name(run, line, name_);
  line += "\r\n";
  run.out(line);
}

}  // namespace kestrax
