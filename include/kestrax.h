/* libkestrax: the files stored in game container files, listed and read without extracting
 * them. The interface is C, callable from C, C++ and any language with a C foreign-function
 * interface.
 *
 * An archive is used from one thread at a time, but for kx_read, kx_size, kx_data and
 * kx_decode_ahead, which several threads may call at once; two archives may be used from
 * two threads at once. Nothing is printed, nothing is written beside the container, and no
 * state is shared between archives. kx_last_error(NULL) is the calling thread's own.
 *
 * Return codes: 0 for success, otherwise the program's exit codes: 1 an unknown character
 * set (kx_open_with_names), 3 the container is not
 * recognised or is damaged, 4 a read error or a premature end, 5 a decompression error,
 * 7 not enough memory, 8 a companion file is missing. kx_read returns a byte count, or one
 * of these codes negated. */
#ifndef KESTRAX_H
#define KESTRAX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kx_archive kx_archive;

typedef struct kx_entry {
  /* The relative path an extraction would create, '/' separators, NUL-terminated. */
  const char *path;
  /* The name's bytes as stored. */
  const unsigned char *stored_name;
  size_t stored_name_length;
  /* Where its stored bytes begin in its source (the container, a companion file, or a
   * block the format keeps compressed). */
  uint64_t offset;
  uint64_t stored_size;
  /* The decoded size; -1 where the format does not say it. */
  int64_t size;
  /* "stored", "zlib", "lzss", or the format's own decoder's name. */
  const char *method;
} kx_entry;

/* format: a switch such as "GRP" (any case), or NULL to detect the format. On failure
 * *archive is NULL and kx_last_error(NULL) tells why. A container whose directory ends
 * early opens with the entries found before the damage, and kx_complete gives 0. */
int kx_open(const char *path, const char *format, kx_archive **archive);
/* kx_open with the stored names taken to be in a character set that the C library's iconv
 * knows ("CP437", "CP1251", "CP932"...), as the program's --names=CHARSET: kx_entry.path
 * and kx_find are then the names converted to UTF-8, a byte that cannot be converted kept
 * as "%XX" (and a '%' itself as "%25"), so that no two names become one; stored_name stays
 * the stored bytes. charset NULL: as kx_open. An unknown set returns 1. */
int kx_open_with_names(const char *path, const char *format, const char *charset,
                       kx_archive **archive);
/* The switch of the format it was read as. */
const char *kx_format(const kx_archive *archive);
size_t kx_entry_count(const kx_archive *archive);
/* The pointers in the entry stay valid until kx_close. */
int kx_entry_at(const kx_archive *archive, size_t index, kx_entry *entry);
/* path as in kx_entry.path, ignoring ASCII case; the first entry of that path. */
int kx_find(const kx_archive *archive, const char *path, size_t *index);
/* Up to count bytes of the decoded file from offset: the number read (0 at its end), or a
 * negated return code. A compressed file is decoded once, at its first read, and kept. */
int64_t kx_read(kx_archive *archive, size_t index, uint64_t offset, void *buffer, size_t count);
/* The decoded size: the entry's size where the format tells it, otherwise the file is
 * decoded (and kept, as for kx_read) to know it. Where decoding fails, the size of what was
 * decoded before the error, and the error's code is returned. */
int kx_size(kx_archive *archive, size_t index, uint64_t *size);
/* Where the decoded file's bytes can be read (pread, splice, mmap): *fd a descriptor of its
 * own that the caller closes, its bytes from *offset on, *size of them. A stored file is its
 * source itself (reads beyond the source's end mean the container is cut short); any other
 * file is decoded as for kx_read, once. The archive may drop its own copy of a file whose
 * descriptor was given out, to make room in memory: the next kx_data decodes it again.
 * Where decoding fails, *fd holds what was decoded before the error, and its code is
 * returned. */
int kx_data(kx_archive *archive, size_t index, int *fd, uint64_t *offset, uint64_t *size);
/* Decodes the file on a thread of the archive's, ahead of a kx_data or kx_read to come,
 * where its decoded size is known and it fits in the cache's memory beside what is there;
 * otherwise nothing. */
void kx_decode_ahead(kx_archive *archive, size_t index);
/* The whole decoded file written to fd at its position. */
int kx_extract_to_fd(kx_archive *archive, size_t index, int fd);
/* 1 if the directory was read to its end. */
int kx_complete(const kx_archive *archive);
/* The last failure's message, as the program would print it; with NULL, the calling
 * thread's last failure of kx_open. */
const char *kx_last_error(const kx_archive *archive);
void kx_close(kx_archive *archive);
const char *kx_version(void);

#ifdef __cplusplus
}
#endif

#endif
