/* The plain way to unpack an H3 LOD: read the container whole, uncompress each file in one
 * call, write it. The peer that `make bench` measures the zlib copy against.
 *
 *   peer_zlib CONTAINER   writes the files into the current directory
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "peer.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  size_t size;
  uint8_t* container = read_whole(argv[1], &size);
  unsigned count = container[8] | container[9] << 8;
  uint8_t* plain = NULL;
  size_t capacity = 0;
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* entry = container + 92 + 32 * i;
    char name[17] = {0};
    memcpy(name, entry, 16);
    uint32_t offset = get32(entry + 16), unpacked = get32(entry + 20), packed = get32(entry + 28);
    if (unpacked > capacity) {
      free(plain);
      capacity = unpacked;
      plain = malloc(capacity);
      if (!plain) fail("memory");
    }
    uLongf length = unpacked;
    if (uncompress(plain, &length, container + offset, packed) != Z_OK) fail("uncompress");
    write_new(name, plain, length);
  }
  return 0;
}
