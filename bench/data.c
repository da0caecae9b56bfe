/* Makes the containers that `make bench` extracts, and the same trees for tar.
 *
 *   data stored CONTAINER TREE COUNT DIRS MIN MAX   a PACK container of COUNT files of MIN..MAX
 *                                                   random bytes in DIRS directories (in the
 *                                                   byte order of their names), and the same
 *                                                   files below TREE
 *   data lod CONTAINER COUNT SIZE [NOISE]           an H3 LOD of COUNT zlib files of SIZE bytes
 *   data cif CONTAINER COUNT SIZE [NOISE]           a CIF tree of COUNT LZSS files of SIZE bytes
 *
 * The compressed files are text; with NOISE, that percentage of it is replaced by random
 * runs of 32 to 255 bytes, which packs less well, as images and sounds do.
 *
 * Everything is made from fixed seeds, so every run extracts the same bytes.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

static void die(const char* what) {
  fprintf(stderr, "data: %s: %s\n", what, strerror(errno));
  exit(1);
}

/* Xorshift state: it must never be zero, because shifts and XORs of zero stay zero. File sizes and
   contents draw from the same sequence, so adding or reordering a draw changes the bytes that
   follow. */
static uint64_t rng_state = 0x9E3779B97F4A7C15ull;
static uint64_t next_random(void) {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return rng_state;
}

static void fill_random(uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v = next_random();
    memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] = (uint8_t)next_random();
}

/* Words of a skewed vocabulary, numbers and line breaks: compresses about as well as the
 * text and scripts that games store. */
static void fill_text(uint8_t* p, size_t n, uint32_t seed) {
  static const char* const syllables[16] = {"ka", "re", "to", "mi",  "ste", "ar", "on", "qu",
                                            "ix", "el", "an", "der", "pa",  "lo", "un", "sh"};
  /* Rebuilt from the seed on each call, so each file has its own vocabulary. A word has at most
     four syllables of three letters, 12 characters and the terminator, which fits in 16. */
  static char words[2000][16];
  uint32_t state = seed;
/* Drops the low 8 bits, which repeat with short periods in a generator modulo 2^32. */
#define NEXT() (state = state * 1664525u + 1013904223u, state >> 8)
  for (int i = 0; i < 2000; ++i) {
    words[i][0] = 0;
    for (uint32_t k = 0, count = 1 + NEXT() % 4; k < count; ++k) {
      strcat(words[i], syllables[NEXT() % 16]);
    }
  }
  size_t at = 0;
  char token[32];
  while (at < n) {
    /* Squaring favours low indexes: u = 500 picks word 500 and u = 999 word 1996, so half the
       draws land in the first quarter of the table. u is drawn even when a number is written
       instead. */
    uint64_t u = NEXT() % 1000;
    if (NEXT() % 23 == 0) {
      snprintf(token, sizeof token, "%u", (unsigned)(NEXT() % 100000));
    } else {
      snprintf(token, sizeof token, "%s", words[u * u * 2000 / 1000000]);
    }
    strcat(token, NEXT() % 17 == 0 ? ".\r\n" : " ");
    /* The last token is cut off at n, so exactly n bytes are filled. */
    for (const char* c = token; *c && at < n; ++c) p[at++] = (uint8_t)*c;
  }
#undef NEXT
}

/* Text with NOISE percent of it in random runs. */
static void fill_data(uint8_t* p, size_t n, uint32_t seed, int noise) {
  fill_text(p, n, seed);
  if (noise <= 0) return;
  for (size_t at = 0; at < n;) {
    size_t length = 32 + next_random() % 224;
    if (length > n - at) length = n - at;
    if (next_random() % 100 < (uint64_t)noise) fill_random(p + at, length);
    at += length;
  }
}

static void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

static FILE* create(const char* path) {
  FILE* f = fopen(path, "wb");
  if (!f) die(path);
  return f;
}

static void put(FILE* f, const void* p, size_t n) {
  if (n && fwrite(p, 1, n, f) != n) die("write");
}

static void make_stored(const char* container, const char* tree, int count, int dirs, int min,
                        int max) {
  FILE* out = create(container);
  uint8_t header[12] = {'P', 'A', 'C', 'K'};
  /* Only the tag is known yet; these 12 bytes hold the place until the directory's offset and size
     are written over them at the end. */
  put(out, header, sizeof header);
  uint8_t* directory = calloc((size_t)count, 64);
  uint8_t* data = malloc((size_t)max);
  if (!directory || !data) die("memory");
  if (mkdir(tree, 0777) != 0 && errno != EEXIST) die(tree);
  char path[4096];
  for (int d = 0; d < dirs; ++d) {
    snprintf(path, sizeof path, "%s/d%03d", tree, d);
    if (mkdir(path, 0777) != 0 && errno != EEXIST) die(path);
  }
  uint32_t offset = sizeof header;
  for (int i = 0; i < count; ++i) {
    /* Both ends are included: min 10 and max 12 give 10 + (0..2). Equal bounds take no random
       draw. */
    size_t size = (size_t)min + (max > min ? next_random() % (uint64_t)(max - min + 1) : 0);
    fill_random(data, size);
    /* i * dirs / count splits the files into nearly even runs: 10 files in 3 directories put files
       0-3 in d000, 4-6 in d001 and 7-9 in d002. The product is taken in 64 bits so that it cannot
       overflow. */
    char name[56];
    /* Grouped by directory, as game containers mostly are, in the order of the names. */
    snprintf(name, sizeof name, "d%03d/f%06d.bin", (int)((int64_t)i * dirs / count), i);
    uint8_t* entry = directory + 64 * (size_t)i;
    memcpy(entry, name, strlen(name));
    put32(entry + 56, offset);
    put32(entry + 60, (uint32_t)size);
    put(out, data, size);
    offset += (uint32_t)size;
    snprintf(path, sizeof path, "%s/%s", tree, name);
    FILE* f = create(path);
    put(f, data, size);
    if (fclose(f) != 0) die(path);
  }
  put(out, directory, 64 * (size_t)count);
  /* offset has passed the last file, so it is where the directory begins. The second field is the
     directory's length in bytes, not entries: 3 files give 192. */
  put32(header + 4, offset);
  put32(header + 8, (uint32_t)(64 * count));
  if (fseek(out, 0, SEEK_SET) != 0) die("seek");
  put(out, header, sizeof header);
  if (fclose(out) != 0) die(container);
  free(directory);
  free(data);
}

static void make_lod(const char* container, int count, size_t size, int noise) {
  FILE* out = create(container);
  size_t directory_end = 92 + 32 * (size_t)count;
  uint8_t* head = calloc(directory_end, 1);
  uint8_t* plain = malloc(size);
  uLong bound = compressBound((uLong)size);
  uint8_t* packed = malloc(bound);
  if (!head || !plain || !packed) die("memory");
  memcpy(head, "LOD", 4);
  head[8] = (uint8_t)count;
  head[9] = (uint8_t)(count >> 8);
  put(out, head, directory_end);
  uint32_t offset = (uint32_t)directory_end;
  for (int i = 0; i < count; ++i) {
    fill_data(plain, size, 1000u + (uint32_t)i, noise);
    uLongf packed_size = bound;
    if (compress2(packed, &packed_size, plain, (uLong)size, 6) != Z_OK) die("compress");
    uint8_t* entry = head + 92 + 32 * (size_t)i;
    snprintf((char*)entry, 16, "F%04d.TXT", i % 10000);
    put32(entry + 16, offset);
    put32(entry + 20, (uint32_t)size);
    put32(entry + 28, (uint32_t)packed_size);
    put(out, packed, packed_size);
    offset += (uint32_t)packed_size;
  }
  if (fseek(out, 0, SEEK_SET) != 0) die("seek");
  put(out, head, directory_end);
  if (fclose(out) != 0) die(container);
  free(head);
  free(plain);
  free(packed);
}

/* Greedy LZSS with hash chains: 4096-byte window that starts at 0xFEE, flag bits from bit 0,
 * references of 3..18 bytes. Returns the compressed size. */
static size_t lzss_encode(const uint8_t* data, size_t n, uint8_t* out) {
  enum { kHashBits = 15, kMaxChain = 32 };
  static int32_t head[1 << kHashBits];
  int32_t* prev = malloc(n * sizeof *prev);
  if (!prev) die("memory");
  /* head holds the newest position for each hash and prev the one before it. -1 ends a chain; the
     table is static, so positions left by the previous call must be wiped. */
  for (size_t i = 0; i < (1u << kHashBits); ++i) head[i] = -1;
#define HASH(i) \
  ((((uint32_t)data[i] | (uint32_t)data[(i) + 1] << 8 | (uint32_t)data[(i) + 2] << 16) * \
    2654435761u) >> (32 - kHashBits))
  size_t o = 0, flag_at = 0, i = 0;
  int bit = 8;
  while (i < n) {
    /* A flag byte is reserved ahead of the eight items it describes, and its bits are settled as
       the items are chosen: 1 for a literal, 0 for a reference. */
    if (bit == 8) {
      flag_at = o;
      out[o++] = 0;
      bit = 0;
    }
    size_t max_len = n - i < 18 ? n - i : 18;
    size_t best_len = 0, best_src = 0;
    if (max_len >= 3) {
      int32_t j = head[HASH(i)];
      for (int chain = 0; j >= 0 && i - (size_t)j < 4096 && chain < kMaxChain;
           ++chain, j = prev[j]) {
        /* The match may run past i into bytes it will itself produce: in "abababab", position 2
           matches position 0 for 6 bytes. */
        size_t len = 0;
        while (len < max_len && data[(size_t)j + len] == data[i + len]) ++len;
        if (len > best_len) {
          best_len = len;
          best_src = (size_t)j;
          if (len == max_len) break;
        }
      }
    }
    size_t advance = 1;
    if (best_len >= 3) {
      /* Input byte 0 lies at window position 0xFEE. A 6-byte match from there is written as EE F3:
         the low 8 bits, then the high 4 bits beside the length minus 3. */
      unsigned pos = (unsigned)((0xFEE + best_src) & 0xFFF);
      out[o++] = (uint8_t)(pos & 0xFF);
      out[o++] = (uint8_t)(((pos >> 4) & 0xF0) | (best_len - 3));
      advance = best_len;
    } else {
      out[flag_at] = (uint8_t)(out[flag_at] | (1u << bit));
      out[o++] = data[i];
    }
    for (size_t k = 0; k < advance; ++k) {
      size_t at = i + k;
      /* The last two positions lack the three bytes that HASH reads. The inner bytes of a match
         are entered too, so later matches can start inside it. */
      if (at + 2 >= n) continue;
      uint32_t h = HASH(at);
      prev[at] = head[h];
      head[h] = (int32_t)at;
    }
    i += advance;
    ++bit;
  }
#undef HASH
  free(prev);
  return o;
}

static void make_cif(const char* container, int count, size_t size, int noise) {
  FILE* out = create(container);
  size_t directory_end = 2080 + 94 * (size_t)count;
  uint8_t* head = calloc(directory_end, 1);
  uint8_t* plain = malloc(size);
  uint8_t* packed = malloc(size + size / 8 + 16);
  if (!head || !plain || !packed) die("memory");
  memcpy(head, "CIF TREE HerInteractive", 24);
  head[24] = 2;
  head[26] = 2; /* LZSS, position-shifted */
  head[28] = (uint8_t)count;
  head[29] = (uint8_t)(count >> 8);
  put(out, head, directory_end);
  uint32_t offset = (uint32_t)directory_end;
  for (int i = 0; i < count; ++i) {
    fill_data(plain, size, 2000u + (uint32_t)i, noise);
    size_t packed_size = lzss_encode(plain, size, packed);
    for (size_t k = 0; k < packed_size; ++k) packed[k] = (uint8_t)(packed[k] + k);
    uint8_t* entry = head + 2080 + 94 * (size_t)i;
    snprintf((char*)entry, 33, "F%04d.TXT", i % 10000);
    put32(entry + 35, offset);
    put32(entry + 89, (uint32_t)packed_size);
    put(out, packed, packed_size);
    offset += (uint32_t)packed_size;
  }
  if (fseek(out, 0, SEEK_SET) != 0) die("seek");
  put(out, head, directory_end);
  if (fclose(out) != 0) die(container);
  free(head);
  free(plain);
  free(packed);
}

int main(int argc, char** argv) {
  if (argc == 8 && strcmp(argv[1], "stored") == 0) {
    make_stored(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), atoi(argv[7]));
  } else if ((argc == 5 || argc == 6) && strcmp(argv[1], "lod") == 0) {
    make_lod(argv[2], atoi(argv[3]), (size_t)atol(argv[4]), argc == 6 ? atoi(argv[5]) : 0);
  } else if ((argc == 5 || argc == 6) && strcmp(argv[1], "cif") == 0) {
    make_cif(argv[2], atoi(argv[3]), (size_t)atol(argv[4]), argc == 6 ? atoi(argv[5]) : 0);
  } else {
    fprintf(stderr, "usage: data stored|lod|cif ...\n");
    return 2;
  }
  return 0;
}
