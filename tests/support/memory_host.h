// A host for in-process runs: the log and the console channel go to strings, and ESC is
// pressed when the test says so.
#pragma once

#include <string>
#include <string_view>

#include "io/host.h"

namespace kestrax::test {

class MemoryHost : public Host {
 public:
  void write_stdout(std::string_view text) override { out += text; }
  void write_console(std::string_view text) override { console += text; }
  bool escape_pressed() override { return escape; }

  std::string out;
  std::string console;
  bool escape = false;
};

}  // namespace kestrax::test
