// Running a reader on the open container: a forced row, or the rows of automatic detection
// in registry order.
#pragma once

namespace kestrax {

struct Run;

// The row's reader; a container it does not take is not recognised.
void read_as(Run& run, int row);
// Each row with the A flag in turn until one takes the container; none: not recognised.
void read_detected(Run& run);

}  // namespace kestrax
