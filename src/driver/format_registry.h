// The fixed table of the container formats: switch, flags, description, reader, creator.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrax {

struct Run;
using Handler = void (*)(Run&);

struct FormatEntry {
  std::string_view switch_name;
  bool automatic;  // tried by automatic detection
  std::string_view description;
  Handler reader;   // nullptr while the format's reader is not built
  Handler creator;  // nullptr: the format cannot be created
  // The bytes every container of the format holds at signature_at, where the format has
  // one fixed signature (none: it has several, or only rules).
  std::string_view signature = {};
  uint32_t signature_at = 0;
  bool creatable() const { return creator != nullptr; }
};

constexpr int kFormatCount = 105;

const std::array<FormatEntry, kFormatCount>& format_registry();

// The LIST line of a row, without a line break; false for a row that does not exist.
bool print_format_line(Run& run, int row);
void print_format_list(Run& run);

}  // namespace kestrax
