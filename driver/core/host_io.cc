// Whole reads and writes on a host file descriptor.
#include "core/host_io.h"

#include <unistd.h>

#include <cerrno>

bool write_all(int fd, const void *data, size_t length) {
  const char *at = static_cast<const char *>(data);
  while (length > 0) {
    ssize_t n = write(fd, at, length);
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
