// Directories of entries whose names follow a length field (the layout of CountedNames in
// walkers.h), handed over as items with their method.
#pragma once

#include "io/item.h"
#include "io/walkers.h"

namespace kestrax {

struct Run;

// For each entry: read it, then create the output from the name (its length is the
// maximum) and copy the data through the method. A name of kListMemorySize bytes or more
// is a container that ends early.
void walk_counted_name_items(Run& run, const CountedNames& walk, const Method& method);

}  // namespace kestrax
