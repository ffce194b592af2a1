// Command parsing and the text services beside it.
//
// `parse` is the matcher behind the parse_command construct: it splits a command such as
// "get second red ball from bag" and a pattern such as "'get' %i 'from' %o" into words,
// walks the pattern element by element, and recognises objects by the names, plural
// names and adjectives that each object and the master object supply. process_string
// expands "@@function:object|arg|arg@@" calls inside a text; break_string word-wraps and
// indents a text.
#pragma once

#include "values/svalue.h"

// Matches `command` against `pattern` with `objects` (an array of objects, or an object
// whose deep inventory is meant) as the things that may be named. Results are numbered
// from 0 in the order the pattern produces them; result k goes into slots[count - 1 - k]
// (results from count on are dropped, slots that get nothing are left as they are).
// Returns 1 when the whole command matched the whole pattern. A second argument that is
// neither a live object nor an array raises "Bad second argument to parse_command()\n";
// errors of the list functions it calls propagate.
//
// Everything a call holds (its words, its copy of the object list, the lists asked from
// the master and the objects) lives in the call's own C++ frame and is released when the
// call ends, also when an error unwinds through it: a parse started from inside a list
// function is independent of the one that called it.
int parse(const char *command, const svalue *objects, const char *pattern, svalue *slots,
          int count);

// The parse_command instruction for `num_vars` result variables. Before: the command,
// the object or array and the pattern on top of the stack. After: the result of parse,
// with one slot per variable above it, the first variable's value topmost; a slot that
// received nothing is T_INVALID, so the assignment that follows leaves its variable alone.
void f_parse_command(int num_vars);

// Expands every call written between "@@" markers in `text` with process_value. Returns
// null when nothing was replaced (the text stands as it is), else a new heap text. With
// no current object the command giver is current for the duration, under the backbone
// user id; both are put back on the way out, errors included. The result is a counted
// private text (values/mstring.h).
char *process_string(const char *text);

// Calls "function[:object][|arg|arg...]" (the object loaded by that name, or the current
// object). Returns the function's result (valid until the next apply), or null when the
// text names no call, the object is not loaded or the function cannot be called. A
// destructed current object raises "object used by process_string/process_value
// destructed\n".
svalue *process_value(const char *text);

// Word-wraps `text` at blanks to `width` columns and, with an indent (a number of blanks
// below 1000 or a string; null for none), puts it before every line. Returns a new counted
// private text (values/mstring.h), cut to the maximum string length; an unusable indent
// returns an unchanged copy.
char *break_string(const char *text, int width, const svalue *indent);

void f_process_string(int num_arg, int instruction);
void f_process_value(int num_arg, int instruction);
void f_break_string(int num_arg, int instruction);
