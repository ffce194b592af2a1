// File access for the world's programs.
//
// Programs reach the host's file system only through these functions and only inside the
// mudlib directory, which is the driver's working directory. Every path is first offered
// to the master (valid_read / valid_write), then must be a legal relative path, and
// finally must resolve, symbolic links followed, to a place inside the mudlib root.
// A refused path is never an error: each operation returns its failure value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct array;
struct object;

// Whether a mudlib-relative path is legal: present, without blanks, "#", ":" or control
// characters (bytes below 32, and 127), not absolute, and with no "." or ".." component
// that leads anywhere (a final "." is fine).
bool legal_path(const char *path);

// Whether a legal relative path stays inside the mudlib (the working directory) once
// symbolic links are followed.
bool inside_mudlib(const char *path);

// The path to use for an access by `ob` (null when refused): the master's valid_write
// (write set) or valid_read is asked with the path as given, `ob` and `call_name`; a
// result of the number 0 refuses. Then one leading "/" goes ("" becomes "."), the rest must
// be a legal path and must not lead out of the mudlib through a symbolic link; a write
// into the compiled-program cache (or to a folder on its way) is refused. The result
// points into `path` (or is the constant "."), so it lives as long as `path` does. The
// master's answer may raise an error, which unwinds.
const char *check_valid_path(const char *path, object *ob, const char *call_name, int write);

// Wildcard match of a directory entry's name: "*" any run, "?" one character, "\" quotes
// the next character (a trailing "\" never matches). Runs in time linear in the product
// of the lengths at worst, never exponentially.
bool match_string(const char *pattern, const char *name);

// The efuns' operations. Each checks its path(s) for the current object itself.

// The listing of a directory or pattern, sorted by name: names, or with flags -1
// ({ name, size (-2: directory), modification time }) per entry. Null on failure;
// otherwise an array with one reference for the caller.
array *get_dir(const char *path, int flags);
// Lines start.. (start+lines-1) of a text file as a heap text, or null; a text longer
// than the maximum string length raises "String too long.\n".
char *read_file(const char *path, int start, int lines); // a counted private text (values/mstring.h)
// `length` bytes from `offset` (negative: from the end; length 0: all) into `bytes`;
// false on failure. A length over the byte-transfer limit raises an error.
bool read_bytes(const char *path, int offset, int length, std::string &bytes);
// Appends text; 1, or 0 when refused or the text could not be written entirely. An open
// failure raises "Wrong permissions for opening file ...".
int write_file(const char *path, const char *text);
// Writes the bytes at `offset` (negative: from the end) without truncating; 1 when at
// least one byte was written.
int write_bytes(const char *path, int offset, const unsigned char *data, int length);
// Size in bytes, -2 for a directory, -1 when missing or refused.
int64_t file_size(const char *path);
int remove_file(const char *path);
int make_directory(const char *path);   // with permissions 0770
int remove_directory(const char *path);
// `rename`: 0 on success, 1 when refused or a cross-device move failed; other problems
// raise errors. An existing target is replaced atomically, never removed beforehand.
int do_rename(const char *from, const char *to);
// `cp`: 1; -1 source refused or unreadable, -2 target refused, unwritable or the source
// itself (the file is left untouched), -3 read or write error.
int copy_file(const char *from, const char *to);
// Shows the last lines (at most 1080 bytes) of a file to the command giver; 1, or 0.
int tail(const char *path);
// Prints the table of the process's open descriptors to the command giver.
void dump_file_descriptors();

// Moves a regular file to another file system: copies it to a temporary name beside
// `to`, gives it the source's permissions, renames it over `to` (an atomic replace) and
// removes `from`. Paths are already checked. True on success; on failure `to` and `from`
// are as they were. Raises "cannot remove `%s'" when the source cannot be removed.
bool move_across_devices(const char *from, const char *to);

// Creates or truncates a regular file for a dump (never blocking on a FIFO or device);
// null when it cannot. `file` is a checked path.
FILE *create_dump_file(const char *file);

// Holds a FILE* and closes it on every way out.
struct stdio_file_guard {
  FILE *f;
  explicit stdio_file_guard(FILE *file) : f(file) {}
  stdio_file_guard(const stdio_file_guard &) = delete;
  stdio_file_guard &operator=(const stdio_file_guard &) = delete;
  ~stdio_file_guard() {
    if (f) fclose(f);
  }
};

// Batches compile errors for the master's log_error: an entry (file non-null) is stored
// as "%s line %d:%s\n"; when 5 entries were already waiting, or `flush` is set, every
// waiting entry goes to log_error in order (errors there are caught) and the batch empties.
void smart_log(const char *file, int line, const char *message, int flush);
