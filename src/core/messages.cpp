/*
 * Turns the ways a run can fail into C++ exceptions, so no function here returns to its caller.
 * The named failures pair a text with a code and go through one function that throws Fatal; a
 * format mismatch throws a type of its own. Related causes share a code, such as 5 for
 * decompression.
 */
#include "core/messages.h"

namespace kestrax {

[[noreturn]] void fatal_exit(std::string message, uint8_t code) {
  throw Fatal{std::move(message), code};
}

// Carries neither text nor code, so a handler can tell it from Fatal by type alone.
[[noreturn]] void format_mismatch() {
  throw FormatMismatch{};
}

void cancelled() {
  fatal_exit("\r\nOperation cancelled", 2);
}
void out_of_memory() {
  fatal_exit(std::string(kNotEnoughMemoryText), 7);
}
void decoder_unavailable() {
  fatal_exit("Can't initialize decompression system\r\n", 5);
}
void decompression_error() {
  fatal_exit(std::string(kDecompressionErrorText), 5);
}
void not_implemented() {
  fatal_exit("Function for this file type not implemented ", 6);
}
void no_files_found() {
  fatal_exit("No files found ", 3);
}
void too_many_files() {
  fatal_exit("too many files ", 3);
}
void objectionable() {
  fatal_exit("Objectionable file format", 3);
}
void not_recognized() {
  fatal_exit("**ERROR** File format not recognized ", 3);
}
void no_space() {
  fatal_exit("**ERROR** No space on destination drive ", 4);
}
void read_error() {
  fatal_exit("**ERROR** Read error ", 4);
}
void write_error() {
  fatal_exit("**ERROR** Write error ", 4);
}
void cannot_create() {
  fatal_exit(std::string(kCantCreateText), 4);
}
void premature_end() {
  fatal_exit("\r\n**ERROR** Premature end of file ", 4);
}
void cannot_open() {
  fatal_exit(std::string(kCantOpenText), 4);
}
// The one message completed from an argument: the name and a line break follow the fixed text.
void companion_missing(std::string_view name) {
  fatal_exit(std::string(kCantOpenText) + std::string(name) + "\r\n", 8);
}

}  // namespace kestrax
