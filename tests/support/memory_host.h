// A host that keeps the log and the console channel in memory, for in-process runs.
#pragma once

#include <string>

#include "io/host.h"

namespace kestrax::test {

class MemoryHost : public Host {
 public:
  void write_stdout(std::string_view text) override { out.append(text); }
  void write_console(std::string_view text) override { console.append(text); }
  bool escape_pressed() override { return escape; }

  std::string out;
  std::string console;
  bool escape = false;
};

}  // namespace kestrax::test
