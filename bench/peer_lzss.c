/* The plain way to unpack a CIF tree: read the container whole, undo each file's position
 * shift, decode it with one call of a textbook LZSS loop, write it. The peer that
 * `make bench` measures the LZSS copy against.
 *
 *   peer_lzss CONTAINER   writes the files into the current directory
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

static size_t decode(uint8_t* out, size_t capacity, const uint8_t* in, size_t length) {
  uint8_t window[4096];
  memset(window, ' ', sizeof window);
  unsigned w = 0xFEE, flags = 0;
  size_t i = 0, o = 0;
  for (;;) {
    flags >>= 1;
    if (!(flags & 0x100)) {
      if (i == length) break;
      flags = 0xFF00u | in[i++];
    }
    if (i == length) break;
    uint8_t p = in[i++];
    if (flags & 1) {
      if (o == capacity) break;
      out[o++] = window[w] = p;
      w = (w + 1) & 4095;
      continue;
    }
    if (i == length) break;
    uint8_t q = in[i++];
    unsigned r = p | (q & 0xF0u) << 4, n = (q & 15u) + 3;
    for (unsigned k = 0; k < n; ++k) {
      if (o == capacity) return o;
      out[o++] = window[w] = window[(r + k) & 4095];
      w = (w + 1) & 4095;
    }
  }
  return o;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  size_t size;
  uint8_t* container = read_whole(argv[1], &size);
  unsigned count = container[28] | container[29] << 8;
  uint8_t *packed = NULL, *plain = NULL;
  size_t capacity = 0;
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* entry = container + 2080 + 94 * i;
    char name[34] = {0};
    memcpy(name, entry, 33);
    uint32_t offset = get32(entry + 35), length = get32(entry + 89);
    if (length > capacity) {
      free(packed);
      free(plain);
      capacity = length;
      packed = malloc(capacity);
      plain = malloc(capacity * 9);
      if (!packed || !plain) fail("memory");
    }
    for (uint32_t k = 0; k < length; ++k) packed[k] = (uint8_t)(container[offset + k] - k);
    write_new(name, plain, decode(plain, (size_t)length * 9, packed, length));
  }
  return 0;
}
