/*
 * Decodes a piece into the temporary output and turns a failure to make that file into a message
 * and nullptr.
 */
#include "io/decoded_block.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/run.h"

namespace kestrax {

const File* decode_block(Run& run, const Piece& piece) {
  const File* block = decode_to_temp_output(run, piece);
  if (block) return block;
  // Read before the message is built, which may change it.
  int error = errno;
  const std::string& directory = run.output.directory;
  run.host.diagnose("a temporary file in " +
                    (directory.empty() ? std::string("the current directory") : directory) + ": " +
                    std::strerror(error));
  run.out("\r\n");
  open_new_output(run, File{});
  return nullptr;
}

}  // namespace kestrax
