// How a run ends early: the fatal messages, each with its exit code, and the two signals a
// reader gives the driver. Every message text of the program stands here once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrax {

// Thrown by fatal_exit; the driver prints the message and the summary, and returns the code.
struct Fatal {
  std::string message;
  uint8_t code;
};
// A reader found that the container is not its format.
struct FormatMismatch {};
// CHECK mode: the reader recognised its format, the run ends normally.
struct CheckDone {};

[[noreturn]] void fatal_exit(std::string message, uint8_t code);
[[noreturn]] void format_mismatch();

// Texts that are also printed without ending the run.
inline constexpr std::string_view kCantCreateText = " **ERROR** Can't create file ";
inline constexpr std::string_view kDecompressionErrorText = "\r\n**ERROR** Decompression error\r\n";
inline constexpr std::string_view kNotEnoughMemoryText = "**ERROR** Not enough memory!";
inline constexpr std::string_view kCantOpenText = "**ERROR** Can't open file ";
// After a stored file's echoed name: its compression is one the program cannot undo.
inline constexpr std::string_view kCompressedNoticeText = "\t\xC4\xC4\x10 file is compressed ";

[[noreturn]] void cancelled();
[[noreturn]] void out_of_memory();
[[noreturn]] void decoder_unavailable();
// A block that a reader decodes itself is corrupt.
[[noreturn]] void decompression_error();
[[noreturn]] void not_implemented();
[[noreturn]] void no_files_found();
[[noreturn]] void too_many_files();
[[noreturn]] void objectionable();
[[noreturn]] void not_recognized();
[[noreturn]] void no_space();
[[noreturn]] void read_error();
[[noreturn]] void write_error();
// An output that must exist: a container being created, a numbered output file.
[[noreturn]] void cannot_create();
// A strict read came back short, or a copy could not be completed.
[[noreturn]] void premature_end();
// The container, or a companion file a reader needs.
[[noreturn]] void cannot_open();
// The one companion file whose absence has an exit code of its own; its name is shown.
[[noreturn]] void companion_missing(std::string_view name);

}  // namespace kestrax
