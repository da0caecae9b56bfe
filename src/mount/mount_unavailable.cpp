#include <cstdio>

#include "mount/mount.h"

namespace kestrax {

// A build without libfuse3 does everything but mount.
int mount_main(int, char**) {
  std::fputs("kestrax: --mount: this kestrax was built without FUSE (libfuse3)\n", stderr);
  return 1;
}

}  // namespace kestrax
