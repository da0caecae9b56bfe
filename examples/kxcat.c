/* kxcat: lists a game container's files, or writes one of them to standard output,
 * through libkestrax.
 *
 *   kxcat CONTAINER            one line per file: size, method and path
 *   kxcat CONTAINER PATH       the file's decoded bytes (PATH ignoring case)
 *
 * Build: cc kxcat.c $(pkg-config --cflags --libs kestrax) -o kxcat */
#include <kestrax.h>

#include <inttypes.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: kxcat CONTAINER [PATH]\n");
    return 1;
  }
  kx_archive *archive;
  int code = kx_open(argv[1], NULL, &archive);
  if (code != 0) {
    fprintf(stderr, "kxcat: %s: %s\n", argv[1], kx_last_error(NULL));
    return code;
  }
  if (argc == 2) {
    printf("%s, %zu files\n", kx_format(archive), kx_entry_count(archive));
    for (size_t i = 0; i < kx_entry_count(archive); ++i) {
      kx_entry entry;
      kx_entry_at(archive, i, &entry);
      printf("%12" PRId64 " %-8s %s\n", entry.size, entry.method, entry.path);
    }
    if (!kx_complete(archive)) fprintf(stderr, "kxcat: %s\n", kx_last_error(archive));
  } else {
    size_t index;
    if (kx_find(archive, argv[2], &index) != 0) {
      fprintf(stderr, "kxcat: %s: no such file in %s\n", argv[2], argv[1]);
      kx_close(archive);
      return 1;
    }
    char buffer[65536];
    uint64_t offset = 0;
    int64_t got;
    while ((got = kx_read(archive, index, offset, buffer, sizeof buffer)) > 0) {
      fwrite(buffer, 1, (size_t)got, stdout);
      offset += (uint64_t)got;
    }
    if (got < 0) {
      fprintf(stderr, "kxcat: %s: %s\n", argv[2], kx_last_error(archive));
      code = (int)-got;
    }
  }
  kx_close(archive);
  return code;
}
