// Host files and descriptors: opening a regular file without blocking, whole reads and
// writes (the system calls may move fewer bytes than asked or be interrupted by a signal;
// these loop until everything has moved), and reporting a failed system call.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct stat;

// Opens a regular file without ever blocking (on a FIFO or a device); -1, with nothing
// left open, when the path cannot be opened or is anything but a regular file. *st, when
// given, gets the file's status.
int open_regular(const char *path, int flags, struct stat *st = nullptr, mode_t mode = 0666);

// False when the write failed or wrote nothing.
bool write_all(int fd, const void *data, size_t length);
// False when the read failed or the file ended first.
bool read_all(int fd, void *data, size_t length);
// Writes "step: <the system's text for errno>" to standard error.
void system_error(const char *step);
