/* The bare ways to copy stored files out of a container: the peers that `make bench`
 * measures the stored copy against.
 *
 *   peer_stored range CONTAINER NAME OFFSET SIZE [NAME OFFSET SIZE]...
 *       copy_file_range from the container to each new file, in requests as large as the
 *       system takes
 *   peer_stored loop[=BYTES] CONTAINER NAME OFFSET SIZE [NAME OFFSET SIZE]...
 *       pread and write through a buffer of BYTES (128 KiB unless given)
 *
 * The files are written into the current directory.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void fail(const char* what) {
  perror(what);
  exit(1);
}

static void copy_range(int in, int out, uint64_t offset, uint64_t size) {
  loff_t from = (loff_t)offset;
  while (size > 0) {
    ssize_t n = copy_file_range(in, &from, out, NULL, size, 0);
    if (n <= 0) fail("copy_file_range");
    size -= (uint64_t)n;
  }
}

static void copy_loop(int in, int out, uint64_t offset, uint64_t size, uint8_t* buffer,
                      size_t capacity) {
  while (size > 0) {
    size_t piece = size < capacity ? (size_t)size : capacity;
    ssize_t n = pread(in, buffer, piece, (off_t)offset);
    if (n <= 0) fail("pread");
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, (size_t)(n - done));
      if (w <= 0) fail("write");
      done += w;
    }
    offset += (uint64_t)n;
    size -= (uint64_t)n;
  }
}

int main(int argc, char** argv) {
  if (argc < 6 || (argc - 3) % 3 != 0) return 2;
  int range = strcmp(argv[1], "range") == 0;
  size_t capacity = 128 << 10;
  if (!range) {
    if (strncmp(argv[1], "loop", 4) != 0) return 2;
    if (argv[1][4] == '=') capacity = strtoul(argv[1] + 5, NULL, 0);
    if (capacity == 0) return 2;
  }
  uint8_t* buffer = range ? NULL : malloc(capacity);
  if (!range && !buffer) fail("memory");
  int in = open(argv[2], O_RDONLY);
  if (in < 0) fail(argv[2]);
  for (int i = 3; i < argc; i += 3) {
    int out = open(argv[i], O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (out < 0) fail(argv[i]);
    uint64_t offset = strtoull(argv[i + 1], NULL, 0), size = strtoull(argv[i + 2], NULL, 0);
    if (range) {
      copy_range(in, out, offset, size);
    } else {
      copy_loop(in, out, offset, size, buffer, capacity);
    }
    if (close(out) != 0) fail(argv[i]);
  }
  return 0;
}
