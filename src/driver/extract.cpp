/*
 * Turns each stored file that a reader announces into an output, in the file system or on standard
 * output. create_output comes first and settles the name, copy_piece then takes the content, and
 * closing_output ends the file. With decoding ahead, a worker may have written the file already;
 * ExtractSink then adopts it and only checks, piece by piece, that the reader asks for the same
 * bytes. prefilled_ records how far that check has come, and unfill goes back to ordinary writing
 * at the first difference.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "driver/services.h"

namespace kestrax {

void take_stored_name(Run& run, uint8_t* stored, size_t max_length) {
  OutputState& output = run.output;
  size_t length = strnlen(reinterpret_cast<const char*>(stored), max_length);
  std::string& name = output.name_work;
  name.assign(reinterpret_cast<const char*>(stored), length);
  // Converted before anything else: a trail byte of a multi-byte set may look like "\".
  output.names.convert(name);
  output.passed_over = !is_selected(run, name);
  make_safe_paths(run);
  // The caller's buffer keeps the path used, as far as it has room.
  size_t keep = std::min(name.size(), max_length);
  std::memcpy(stored, name.data(), keep);
  // A name that fills the field gets no terminator: with max_length 12, an 11-byte name ends in a
  // zero and a 12-byte name does not.
  if (keep < max_length) stored[keep] = 0;
}

ExtractSink::ExtractSink() = default;
ExtractSink::~ExtractSink() = default;

void ExtractSink::decode_ahead(const Run& run, int row, unsigned workers, uint64_t memory) {
  ahead_ = std::make_unique<DecodingAhead>(run, row, workers, memory);
}

void ExtractSink::end_decoding_ahead(Run& run) {
  // Still set here, prefilled_ means that closing_output never ran for the file: what the worker
  // wrote beyond the pieces claimed so far is cut off.
  if (prefilled_ && run.output.file.is_open() && run.output.file.fd() == prefilled_->fd) {
    run.output.file.truncate(prefilled_->bytes);
  }
  prefilled_.reset();
  ahead_.reset();
}

void ExtractSink::unfill(Run& run) {
  Prefilled filled = std::move(*prefilled_);
  prefilled_.reset();
  const File& file = run.output.file;
  if (file.fd() != filled.fd) return;
  // With pieces of 100 and 50 bytes, one claimed leaves bytes at 100 and the rest is cut off; with
  // both claimed, a seek to 150 is enough to go on writing behind them.
  bool whole = filled.reached == filled.pieces.size();
  if (!(whole ? file.seek(filled.bytes) : file.truncate(filled.bytes))) write_error();
}

void ExtractSink::closing_output(Run& run) {
  if (!prefilled_) return;
  const Prefilled& filled = *prefilled_;
  // Written whole by the worker, times included.
  if (run.output.file.fd() == filled.fd && filled.reached == filled.pieces.size()) {
    run.output.time_set = true;
    prefilled_.reset();
    return;
  }
  unfill(run);
}

bool ExtractSink::create_output(Run& run, uint8_t* stored, size_t max_length) {
  poll_cancel(run);
  take_stored_name(run, stored, max_length);
  OutputState& output = run.output;
  const std::string& name = output.name_work;
  std::optional<DecodingAhead::Made> made;
  // Asked also for a file that is passed over, so that the walk ahead keeps step with the reader.
  if (ahead_) made = ahead_->next_output(run);
  if (output.passed_over) return true;

  OutputTree::Created created;
  int error = 0;
  if (made && output.tree.adopt(output.path_work, made->file, created.file)) {
    prefilled_ = Prefilled{std::move(made->pieces), 0, 0, created.file.fd()};
  } else {
    created = create_output_file(run);
    // Kept now, since the echo below may change errno before the failure is told.
    error = errno;
  }
  if (created.existed && output.existing == Existing::skip) {
    output.passed_over = true;
    return true;
  }
  if (!output.quiet) {
    std::string& echo = run.scratch_line;
    echo.assign("\r\n");
    append_shown_name(run, echo, name);
    run.out(echo);
  }
  if (!created.file.is_open()) {
    if (created.existed && output.existing == Existing::keep) ++output.kept_existing;
    diagnose_create_failure(run, created, error);
  }
  bool opened = open_new_output(run, std::move(created.file));
  // A reader may go another way after a failed create than the walk ahead, which never fails.
  if (!opened && ahead_) ahead_->stop();
  return opened;
}

bool StdoutSink::create_output(Run& run, uint8_t* stored, size_t max_length) {
  poll_cancel(run);
  take_stored_name(run, stored, max_length);
  OutputState& output = run.output;
  if (output.passed_over) return true;
  if (!output.quiet) {
    std::string& echo = run.scratch_line;
    echo.assign("\r\n");
    append_shown_name(run, echo, output.name_work);
    run.out(echo);
  }
  output.to_stdout = true;
  // A duplicate, so that closing this output leaves descriptor 1 open for the next file.
  return open_new_output(run, duplicate_descriptor(1));
}

void StdoutSink::copy_piece(Run& run, const Piece& piece) {
  if (!run.output.passed_over) extract_piece(run, piece);
}

void ExtractSink::copy_piece(Run& run, const Piece& piece) {
  // The next piece written ahead is this one: stored, of the container, at the same place.
  bool written = false;
  if (prefilled_) {
    const Prefilled& filled = *prefilled_;
    written = filled.reached < filled.pieces.size() && piece.method.kind == MethodKind::stored &&
              (piece.source ? piece.source : run.input.current) == &run.input.container &&
              filled.pieces[filled.reached].offset == piece.offset &&
              filled.pieces[filled.reached].size == piece.size;
    // The file falls back to its claimed bytes before this piece is written behind them.
    if (!written) unfill(run);
  }
  if (ahead_ && ahead_->write_next(run, piece)) return;
  if (written) {
    ++prefilled_->reached;
    prefilled_->bytes += piece.size;
    note_progress(run, static_cast<size_t>(std::min<uint64_t>(piece.size, SIZE_MAX)));
    return;
  }
  if (!run.output.passed_over) extract_piece(run, piece);
}

}  // namespace kestrax
