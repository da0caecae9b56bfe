/* What the peers of `make bench` share: reading a file whole, writing a new one. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static void fail(const char* what) {
  perror(what);
  exit(1);
}

/* The cast on the top byte keeps its shift out of the sign bit of int. */
static uint32_t get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint8_t* read_whole(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) fail(path);
  /* The extra byte keeps the request above zero, so an empty file cannot yield a null pointer that
     looks like failure. The caller owns the buffer. */
  uint8_t* data = malloc((size_t)st.st_size + 1);
  if (!data) fail("memory");
  size_t done = 0;
  while (done < (size_t)st.st_size) {
    ssize_t n = read(fd, data + done, (size_t)st.st_size - done);
    if (n <= 0) fail(path);
    done += (size_t)n;
  }
  close(fd);
  *size = done;
  return data;
}

static void write_new(const char* name, const uint8_t* data, size_t size) {
  /* O_EXCL makes an existing name an error, so each run needs a directory without these files. */
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) fail(name);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) fail(name);
    done += (size_t)n;
  }
  close(fd);
}
