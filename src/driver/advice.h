// Lines on standard error for a person whose command line does not do what it seems to:
// switches that do not exist, arguments that name a file but are read as something else,
// and arguments the run ignores. Also what each argument is, which tells the driver how
// many containers the run reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrax {

class Host;

// What an argument is when read alone.
enum class ArgumentKind : uint8_t {
  switches,        // switches and their values
  container,       // holds a plain text: it names a container
  unknown_switch,  // begins with "/" or "-" like a switch, but is none and names no file
  other,           // numbers, keywords, drive letters
};

std::vector<ArgumentKind> classify_arguments(const std::vector<std::string>& arguments);

// One line for each unknown switch, and one with the nearest known switch where one is
// near.
void diagnose_unknown_switches(Host& host, const std::vector<std::string>& arguments,
                               const std::vector<ArgumentKind>& kinds);

// The closest switch or long option to a word that is no switch, spelled as it should be
// written; empty when none is near.
std::string nearest_switch(const std::string& word);

// Hints about the arguments of a run that reads at most one container (creating: CREATE
// with a format switch, which reads none).
void advise_on_arguments(Host& host, const std::vector<std::string>& arguments,
                         const std::vector<ArgumentKind>& kinds, bool creating);
// Hints that hold for every container of a run that reads several.
void advise_on_several(Host& host, const std::vector<std::string>& arguments);

}  // namespace kestrax
