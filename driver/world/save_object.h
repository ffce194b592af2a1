// Object save files: the global variables of an object as a text file, one line each.
//
// A save file is a "#" line naming the program, then one line per saved variable: its
// name, one blank, and its value's text. The value text is the one the MUD-mode sockets
// send as well:
//   number   "%d"              float    "%f"
//   string   "..." with \ before every " and \     (quoted)
//   array    ({elem,elem,})    mapping  ([key:value,key:value,])
//   anything else (object, function, buffer): empty text, which reads back as 0.
// A newline inside a variable's text is written as a carriage return, so every variable
// stays on one line; the reader turns carriage returns in strings back into newlines.
// Arrays and mappings nest at most MAX_SAVE_SVALUE_DEPTH levels, the outermost counting
// as one; the writer refuses deeper values and the reader rejects deeper text.
#pragma once

#include <cstddef>

#include "values/svalue.h"

struct object;

constexpr int MAX_SAVE_SVALUE_DEPTH = 25;
// A variable's text above this size is refused: a value that shares one array many
// times over can describe a text far larger than memory.
constexpr long long MAX_SAVE_TEXT_SIZE = 64LL * 1024 * 1024;

// The deepest nesting the last svalue_save_size met (levels of arrays and mappings).
extern int save_svalue_depth;

// Bytes of the value's text plus its terminating NUL, or -1 when arrays and mappings
// nest deeper than MAX_SAVE_SVALUE_DEPTH or the text would exceed MAX_SAVE_TEXT_SIZE.
int svalue_save_size(const svalue *v);
int mapping_save_size(mapping *m);
// Writes the value's text at `pos` (room for svalue_save_size bytes, which must have
// succeeded) with its NUL; returns the position of that NUL.
char *save_svalue(const svalue *v, char *pos);
char *save_mapping(mapping *m, char *pos);

// Reads one value's text (`length` bytes, no NUL needed) into *dest, releasing what it
// held. 0 on success; -1 for text starting with "({" that is not a readable array, -2
// for "([" that is not a readable mapping (*dest is then untouched). Never reads outside
// the text; nesting beyond MAX_SAVE_SVALUE_DEPTH is unreadable. Errors can still be
// raised when a value exceeds a configured size limit.
int restore_svalue(const char *text, size_t length, svalue *dest);

// The index of the current object's variable of that name, or -1; with must_find a
// missing name raises "--Status %s not found in prog for %s\n".
int find_status(const char *name, int must_find);

// Writes ob's non-static variables to file + ".o" through a temporary file that replaces
// the old save file only when it is complete and on disk. 1 on success, 0 on failure.
int save_object(object *ob, const char *file, int save_zeros);
// Reads file + ".o" (a trailing ".c" of file removed) into ob's variables: 1 when a save
// file was read, 0 when there is none or it is empty.
int restore_object(object *ob, const char *file, int keep_variables);
