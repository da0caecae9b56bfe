// A container as a read-only file system (FUSE), over the library: the tree an extraction
// would create, decoded on demand. It is the program's own part, outside the library.
#pragma once

#include <string_view>

namespace kestrax {

// Whether the command line asks for a mount (--mount=DIR or --mount DIR before any "--").
inline bool asks_for_mount(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") return false;
    if (a == "--mount" || a.starts_with("--mount=")) return true;
  }
  return false;
}

// kestrax --mount=DIR [--background] [--ignore-case] [FORMAT-SWITCH] CONTAINER: mounts and
// serves until the file system is unmounted (fusermount3 -u, SIGINT, SIGTERM). A container
// that cannot be read fails before anything is mounted, with the message and exit code of
// an extraction on standard error.
int mount_main(int argc, char** argv);

}  // namespace kestrax
