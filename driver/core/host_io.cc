// Host files and descriptors.
#include "core/host_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// O_NONBLOCK keeps the open from hanging on a FIFO or device, O_NOCTTY keeps a terminal from
// becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs the driver
// executes.
int open_regular(const char *path, int flags, struct stat *st, mode_t mode) {
  int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat own;
  if (!st) st = &own;
  // The type is checked on the open descriptor, not on the path; a failed fstat or a non-regular
  // file both report EINVAL.
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool write_all(int fd, const void *data, size_t length) {
  const char *at = static_cast<const char *>(data);
  while (length > 0) {
    ssize_t n = write(fd, at, length);
    // An interrupted call is retried; a short one advances and loops.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void *data, size_t length) {
  char *at = static_cast<char *>(data);
  while (length > 0) {
    ssize_t n = read(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void system_error(const char *step) { fprintf(stderr, "%s: %s\n", step, strerror(errno)); }
