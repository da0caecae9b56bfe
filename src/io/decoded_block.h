// A block that a format keeps compressed (a directory, or a directory with its files),
// decoded into the temporary output so that the reader can read it back.
#pragma once

#include "io/item.h"

namespace kestrax {

struct Run;
class File;

// Decodes the piece into the temporary output whatever the sink and returns the file to
// read it from. One that cannot be made is reported on a line of its own, like an output
// file that cannot be created, so that a run which could extract nothing does not end as a
// success; then nullptr.
const File* decode_block(Run& run, const Piece& piece);

}  // namespace kestrax
