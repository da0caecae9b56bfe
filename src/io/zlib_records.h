// Directories whose files are records of a 4-byte field and a zlib stream, named by a
// 128-byte field whose final "Z" marks the file as packed (Hellforces and Border Zone RES).
#pragma once

#include <cstdint>

namespace kestrax {

struct Run;

// The count's entries of 136 bytes from offset 4: the name field, the record's offset and
// its size. A record shorter than its field leaves a size that wraps, and the copy then runs
// to the container's end; a name that fills its field is no name of this layout.
void walk_zlib_records(Run& run, uint32_t count);

}  // namespace kestrax
