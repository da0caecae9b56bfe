/*
 * Hands the process's arguments to the shared library's entry and returns its exit code.
 */
#include "library/program.h"

int main(int argc, char** argv) {
  return kestrax_program_main(argc, argv);
}
