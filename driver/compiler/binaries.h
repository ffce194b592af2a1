// The compiled-program cache: a program whose source says `#pragma save_binary` is
// written to a cache file at the end of its compilation, and the loader takes it from
// there instead of compiling while nothing it was built from has changed.
//
// A cache file is valid only for the run identity that wrote it (the driver's executable,
// the configuration file, the -D and -m arguments) and only while no source it was built
// from (the file, every file it included, the simul_efun and master files, the programs
// it inherits) is newer than it. Anything else, a damaged file included, means compiling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

struct program;

// The driver's executable as found at start-up (null when it was not found).
extern char *driver_name;

// Start-up: computes the run identity from the executable, the configuration file's time
// (taken when it was read) and the -D and -m arguments; settles the cache directory.
void init_binaries(int argc, char **argv);

// The compiler's epilogue, for a program compiled with the pragma: makes the cache image
// of `prog` (its include list, its string switch instructions given) and keeps it until
// save_pending_binary. Nothing is asked or written here: the compiler is not re-entrant,
// and the master's veto may run any code.
void save_binary(const program *prog, const char *includes, size_t includes_size,
                 const uint16_t *string_switches, size_t num_switches);

// Once the compilation is over: asks the master's valid_save_binary and writes the image
// kept for `prog`, if any, through a temporary file renamed into place. False only when a
// string of the program is too long for the file format (the caller raises the error).
bool save_pending_binary(const program *prog);

// The loader, before compiling the file `name` (mudlib-relative, with its ".c"). Sets
// `prog` and returns 1 when the cache holds a usable program; returns 1 with `prog` null
// and `inherit_file` set when an inherited program must be loaded first; 0 when the
// source must be compiled. With -c each outcome is announced on the error stream.
int load_binary(const char *name);

// The part of load_binary past opening the file: checks and rebuilds the program from a
// cache file's bytes. `written` is the cache file's modification time, which the sources
// are compared with. For the tests and the fuzz target, which have no file.
int load_binary_image(const char *name, const unsigned char *data, size_t size, const timespec &written);

// Fills in the magic and this run's identity over the first 12 bytes of `image` and
// appends its checksum: what makes a cache image of this run out of a body.
void seal_binary_image(std::string &image);

// Opens a new temporary file beside `path` for writing, with mode 0600, creating the
// missing directories of the path (mode 0770) when the first attempt fails. Its name is
// left in `temp`. Null when it cannot.
FILE *crdir_fopen(const std::string &path, std::string &temp);

// Whether a mudlib-relative path is the cache directory, lies inside it or leads to it
// (is one of its parents), lexically or once symbolic links are followed. The file efuns
// refuse every write there, whatever the master says: a cache file is run as it is.
bool in_binaries_directory(const char *path);
