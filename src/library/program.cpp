/*
 * Turns the C argument vector into strings without the program name and runs them.
 */
#include "library/program.h"

#include <string>
#include <vector>

#include "driver/driver.h"

extern "C" int kestrax_program_main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  kestrax::SystemHost host;
  return kestrax::run(arguments, host);
}
