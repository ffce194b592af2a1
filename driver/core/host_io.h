// Whole reads and writes on a host file descriptor: the system calls may move fewer bytes
// than asked or be interrupted by a signal; these loop until everything has moved.
#pragma once

#include <cstddef>

// False when the write failed or wrote nothing.
bool write_all(int fd, const void *data, size_t length);
// False when the read failed or the file ended first.
bool read_all(int fd, void *data, size_t length);
