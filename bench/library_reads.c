/* Random reads through the library against one whole decode of the same file:
 *
 *   library_reads CONTAINER READS
 *
 * Prints "seconds-of-one-decode seconds-of-READS-random-64-KiB-reads" for the first file of
 * the container: reads that cost one decode in all give about the same two figures. */
#define _POSIX_C_SOURCE 200809L
#include <kestrax.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  int reads = atoi(argv[2]);
  kx_archive *archive;
  if (kx_open(argv[1], NULL, &archive) != 0) return 3;
  int null = open("/dev/null", O_WRONLY);
  double start = now();
  if (kx_extract_to_fd(archive, 0, null) != 0) return 4;
  double decode = now() - start;
  kx_close(archive);

  if (kx_open(argv[1], NULL, &archive) != 0) return 3;
  kx_entry entry;
  kx_entry_at(archive, 0, &entry);
  uint64_t size = entry.size > 0 ? (uint64_t)entry.size : 1;
  static char buffer[65536];
  srand(1);
  start = now();
  for (int i = 0; i < reads; ++i) {
    uint64_t at = ((uint64_t)rand() * 65536u) % size;
    if (kx_read(archive, 0, at, buffer, sizeof buffer) < 0) return 5;
  }
  double random_reads = now() - start;
  kx_close(archive);
  close(null);
  printf("%.3f %.3f\n", decode, random_reads);
  return 0;
}
