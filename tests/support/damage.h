// Damaged containers: seeded mutations of a good container, and runs of the program in
// this process on each, checked for what every run promises whatever its input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/family.h"

namespace kestrax::test {

struct Mutation {
  std::string label;  // what was done, for a failure message
  std::string bytes;
  bool truncation = false;  // the container cut short, nothing else changed
};

// The n-th mutation of the container for the seed: bit flips, bytes set to 00/FF/7F/80,
// cuts, deletions, duplicated pieces, and 32-bit fields made huge or one off.
Mutation mutate(const std::string& container, uint64_t seed, uint32_t n);

// How many mutations each format gets: KESTRAX_MUTATIONS, else a default that the
// sanitizer build raises.
uint32_t mutation_count();

// The files one run made below its directory, the log, and the exit code.
struct InProcessRun {
  int code = -1;
  std::string out;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> problems;  // broken promises, empty when there is none
};

// Runs the program in this process on the container laid out with its companions, in a
// fresh directory, with the arguments and the container's argument; checks the exit code,
// that nothing outside the directory and no file that was there before (the container and
// its companions among them) is touched, and that the run ends within a time bound.
InProcessRun run_damaged(const Layout& layout, const std::vector<std::string>& arguments);

}  // namespace kestrax::test
