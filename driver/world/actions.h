// Environments, inventories, actions and messages: moving objects, the action records
// that living objects receive from the objects around them, the command parser, and the
// functions that decide who hears a message.
#pragma once

#include "values/svalue.h"

struct object;

constexpr int V_SHORT = 1;   // the verb may be a prefix of the command's first word
constexpr int V_NOSPACE = 2; // no blank needed between verb and argument

// An action (verb -> function in owner), or a pending input_to/get_char request.
struct sentence {
  char *verb;       // shared string, or null
  object *ob;       // owner; not a counted reference
  char *function;   // shared string
  sentence *next;   // the next action of the same living object
  int flags;
};

// Action records allocated and not freed (the status efuns report them).
extern int tot_alloc_sentence;

sentence *alloc_sentence();
void free_sentence(sentence *p);

// The command parser: 1 when an action accepted the command.
int user_parser(char *command);

// Sends text to an object: its user's output when interactive, else its catch_tell.
void tell_object(object *ob, const char *text);
