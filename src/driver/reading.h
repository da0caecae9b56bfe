// Running a reader on the open container: a forced row, or the rows of automatic detection
// in registry order.
#pragma once

namespace kestrax {

struct Run;

// The row's reader; false when the container is not its format.
bool read_as(Run& run, int row);
// Each row with the A flag in turn until one takes the container; false when none does.
bool read_detected(Run& run);

}  // namespace kestrax
