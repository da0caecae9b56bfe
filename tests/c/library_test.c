/* The library from C: containers made here, opened, listed, found and read through the
 * installed header and library. Exit 0 when every check holds; each failure is named. */
#include <kestrax.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;

/* A failed check is printed and counted but does not stop the test, so code that needs an earlier
   success tests for it again, as with if (archive). The do/while (0) makes the macro one
   statement, usable before a semicolon anywhere. */
#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* Low byte first whatever the host's byte order: 3000 (0x0BB8) becomes B8 0B 00 00. */
static void le32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

/* A container that cannot be written ends the program with 2, apart from the 1 that main returns
   for failed checks. */
static void write_bytes(const char *path, const unsigned char *bytes, size_t size) {
  FILE *f = fopen(path, "wb");
  if (!f || fwrite(bytes, 1, size, f) != size || fclose(f) != 0) {
    perror(path);
    exit(2);
  }
}

/* A GRP of two files: "ZephyrOrbits", the count, 16-byte entries, the data back to back. */
static void make_grp(const char *path) {
  /* A 16-byte header, two 16-byte entries and the data: 56 bytes. The zero fill also pads the
     names, which are shorter than their 12-byte fields. */
  unsigned char c[16 * 3 + 5 + 3];
  memset(c, 0, sizeof c);
  memcpy(c, "ZephyrOrbits", 12);
  le32(c + 12, 2);
  memcpy(c + 16, "FIRST.TXT", 9);
  le32(c + 28, 5);
  memcpy(c + 32, "sub/two", 7);
  le32(c + 44, 3);
  /* The data follows the entries at 16 + 2 * 16 = 48. The first file takes 5 bytes, so the second
     lies at 53, the offset main expects. */
  memcpy(c + 48, "hello", 5);
  memcpy(c + 53, "abc", 3);
  write_bytes(path, c, sizeof c);
}

/* A GRP of one file whose name is in code page 1251: "\xCF\xD0\xC8.TXT" ("ПРИ.TXT"). */
static void make_cp1251_grp(const char *path) {
  unsigned char c[16 * 2 + 2];
  memset(c, 0, sizeof c);
  memcpy(c, "ZephyrOrbits", 12);
  le32(c + 12, 1);
  memcpy(c + 16, "\xCF\xD0\xC8.TXT", 7);
  le32(c + 28, 2);
  memcpy(c + 32, "ru", 2);
  write_bytes(path, c, sizeof c);
}

/* A zlib stream of one stored deflate block. */
static size_t zlib_stored(const unsigned char *data, size_t n, unsigned char *out) {
  /* The two running sums of Adler-32, which start at 1 and 0. */
  uint32_t a = 1, b = 0;
  size_t k = 0;
  out[k++] = 0x78;
  out[k++] = 0x01;
  out[k++] = 0x01;
  /* The block's length and its complement, low byte first, so n must fit in 16 bits: 3000 gives B8
     0B 47 F4. */
  out[k++] = (unsigned char)n;
  out[k++] = (unsigned char)(n >> 8);
  out[k++] = (unsigned char)~n;
  out[k++] = (unsigned char)(~n >> 8);
  for (size_t i = 0; i < n; ++i) {
    out[k++] = data[i];
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  /* The checksum goes high byte first, unlike the length above. The whole stream is n + 11 bytes. */
  uint32_t sum = b << 16 | a;
  for (int i = 3; i >= 0; --i) out[k++] = (unsigned char)(sum >> (8 * i));
  return k;
}

/* An H3LOD with one zlib-compressed file of 3000 bytes. */
static void make_lod(const char *path, unsigned char *plain, size_t plain_size) {
  /* One 32-byte entry follows the 92-byte header, so data starts at 124; with the 11 bytes the
     stream adds, plain_size may be at most 7957. */
  static unsigned char c[92 + 8000];
  memset(c, 0, sizeof c);
  memcpy(c, "LOD\0", 4);
  le32(c + 8, 1);
  unsigned char *entry = c + 92;
  memcpy(entry, "BIG.BIN", 7);
  size_t data_at = 92 + 32;
  size_t packed = zlib_stored(plain, plain_size, c + data_at);
  le32(entry + 16, (uint32_t)data_at);
  le32(entry + 20, (uint32_t)plain_size);
  le32(entry + 28, (uint32_t)packed);
  write_bytes(path, c, data_at + packed);
}

int main(int argc, char **argv) {
  const char *dir = argc > 1 ? argv[1] : ".";
  char grp[4096], lod[4096], missing[4096];
  snprintf(grp, sizeof grp, "%s/two.grp", dir);
  snprintf(lod, sizeof lod, "%s/one.lod", dir);
  snprintf(missing, sizeof missing, "%s/none.grp", dir);
  make_grp(grp);

  CHECK(kx_version() != NULL && strlen(kx_version()) > 0);

  kx_archive *archive = NULL;
  CHECK(kx_open(grp, NULL, &archive) == 0);
  if (archive) {
    CHECK(strcmp(kx_format(archive), "GRP") == 0);
    CHECK(kx_entry_count(archive) == 2);
    CHECK(kx_complete(archive) == 1);
    kx_entry e;
    CHECK(kx_entry_at(archive, 1, &e) == 0);
    CHECK(strcmp(e.path, "sub/two") == 0);
    CHECK(e.stored_name_length == 7 && memcmp(e.stored_name, "sub/two", 7) == 0);
    CHECK(e.offset == 53 && e.stored_size == 3 && e.size == 3);
    CHECK(strcmp(e.method, "stored") == 0);
    /* An index the archive cannot have, so that found == 1 proves the call wrote it. */
    size_t found = 99;
    CHECK(kx_find(archive, "SUB/TWO", &found) == 0 && found == 1);
    CHECK(kx_find(archive, "nothing", &found) != 0);
    char buffer[16] = {0};
    /* Four of the five bytes lie past offset 1, so the count is short of the buffer; a read
       starting at the very end gives 0, not an error. */
    CHECK(kx_read(archive, 0, 1, buffer, sizeof buffer) == 4);
    CHECK(memcmp(buffer, "ello", 4) == 0);
    CHECK(kx_read(archive, 0, 5, buffer, sizeof buffer) == 0);
    kx_close(archive);
  }

  unsigned char plain[3000];
  /* The bytes repeat only every 832 places (832 * 7 + 64 = 23 * 256). Offset 2500 is 4 past a
     repeat, so a piece wrongly read from the start would not match. */
  for (size_t i = 0; i < sizeof plain; ++i) plain[i] = (unsigned char)(i * 7 + i / 13);
  make_lod(lod, plain, sizeof plain);
  archive = NULL;
  CHECK(kx_open(lod, "h3lod", &archive) == 0);
  if (archive) {
    kx_entry e;
    CHECK(kx_entry_at(archive, 0, &e) == 0);
    CHECK(strcmp(e.method, "zlib") == 0 && e.size == 3000);
    unsigned char piece[1000];
    /* The tail is read before the start, so the second read has to go back in the decoded data. */
    CHECK(kx_read(archive, 0, 2500, piece, sizeof piece) == 500);
    CHECK(memcmp(piece, plain + 2500, 500) == 0);
    CHECK(kx_read(archive, 0, 0, piece, sizeof piece) == 1000);
    CHECK(memcmp(piece, plain, 1000) == 0);
    char out[4096];
    snprintf(out, sizeof out, "%s/big.out", dir);
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    CHECK(fd >= 0 && kx_extract_to_fd(archive, 0, fd) == 0);
    if (fd >= 0) close(fd);
    FILE *f = fopen(out, "rb");
    /* Larger than the file should be, so that extra output shows as a wrong count instead of being
       cut off. */
    unsigned char back[4000];
    size_t n = f ? fread(back, 1, sizeof back, f) : 0;
    if (f) fclose(f);
    CHECK(n == sizeof plain && memcmp(back, plain, n) == 0);
    kx_close(archive);
  }

  /* Names converted from the game's character set; the stored bytes stay as they are. */
  char russian[4096];
  snprintf(russian, sizeof russian, "%s/ru.grp", dir);
  make_cp1251_grp(russian);
  /* The same name in UTF-8: each of the three Cyrillic letters takes two bytes. */
  const char *converted = "\xD0\x9F\xD0\xA0\xD0\x98.TXT";
  for (int with_names = 0; with_names < 2; ++with_names) {
    archive = NULL;
    CHECK(kx_open_with_names(russian, "GRP", with_names ? "CP1251" : NULL, &archive) == 0);
    if (!archive) continue;
    kx_entry e;
    CHECK(kx_entry_at(archive, 0, &e) == 0);
    CHECK(strcmp(e.path, with_names ? converted : "\xCF\xD0\xC8.TXT") == 0);
    CHECK(e.stored_name_length == 7 && memcmp(e.stored_name, "\xCF\xD0\xC8.TXT", 7) == 0);
    size_t found = 99;
    /* The converted name must be found in the pass with a character set and missed in the one
       without; the comparison yields 0 or 1, just as with_names does. */
    CHECK((kx_find(archive, converted, &found) == 0) == with_names);
    kx_close(archive);
  }
  /* A pointer that is not null and is never followed: it shows that a failed open sets the result
     to NULL itself. */
  archive = (kx_archive *)1;
  CHECK(kx_open_with_names(russian, NULL, "NO-SUCH-SET", &archive) == 1 && archive == NULL);
  CHECK(strstr(kx_last_error(NULL), "NO-SUCH-SET: unknown character set") != NULL);

  /* Failures leave no archive and say why, for this thread. */
  archive = (kx_archive *)1;
  CHECK(kx_open(missing, NULL, &archive) == 4);
  CHECK(archive == NULL);
  CHECK(strstr(kx_last_error(NULL), "Can't open file") != NULL);
  /* The file is a good GRP, so the error shows that a format given by name is not replaced by
     detection. */
  CHECK(kx_open(grp, "IDPAK", &archive) == 3 && archive == NULL);
  CHECK(strstr(kx_last_error(NULL), "not recognized") != NULL);

  if (failures) fprintf(stderr, "%d failed\n", failures);
  return failures ? 1 : 0;
}
