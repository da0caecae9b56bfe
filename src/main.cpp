#include "library/program.h"
#include "mount/mount.h"

int main(int argc, char** argv) {
  if (kestrax::asks_for_mount(argc, argv)) return kestrax::mount_main(argc, argv);
  return kestrax_program_main(argc, argv);
}
