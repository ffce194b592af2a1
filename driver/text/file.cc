// File access for the world's programs.
#include "text/file.h"

#include <cstring>

bool legal_path(const char *path) {
  if (!path || strpbrk(path, " #:") || path[0] == '/') return false;
  for (const char *p = path; *p;) {
    const char *end = strchr(p, '/');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.') return false;
    if (len == 1 && p[0] == '.' && end) return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}
