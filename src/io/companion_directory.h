// Formats whose directory lies in a file beside the container: the reader opens it as the
// run's companion, reads the directory from it, and the pieces read the container.
#pragma once

#include "core/run.h"

namespace kestrax {

// While it lives, reads go to the companion; the copies need the container again.
class ReadingCompanion {
 public:
  explicit ReadingCompanion(Run& run) : run_(run) { run.input.current = &run.input.companion; }
  ~ReadingCompanion() { run_.input.current = &run_.input.container; }
  ReadingCompanion(const ReadingCompanion&) = delete;
  ReadingCompanion& operator=(const ReadingCompanion&) = delete;

 private:
  Run& run_;
};

}  // namespace kestrax
