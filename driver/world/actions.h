// Environments, inventories, actions and messages: moving objects, the action records
// that living objects receive from the objects around them, the command parser, and the
// functions that decide who hears a message.
//
// Every object has at most one environment (`super`) and an inventory (`contains`,
// chained through `next_inv`). A living object (O_ENABLE_COMMANDS) carries the list of
// actions (`sentence`) that it and the objects near it registered on it, newest first.
// The owner of an action is not a counted reference; the module keeps the invariant that
// an action's owner is the holder itself, the holder's environment, an object beside the
// holder, or an object the holder carries, and drops the actions whenever a move or a
// destruction ends that relation, so an owner never outlives its actions.
#pragma once

#include "values/svalue.h"

struct object;
struct array;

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

// Records come from a free list; tot_alloc_sentence counts those ever allocated.
sentence *alloc_sentence();
void free_sentence(sentence *p);
extern int tot_alloc_sentence;

// The verb of the action running (it points at a 100-byte buffer), or null.
extern char *last_verb;

// Moves item (which must be the current object) into dest, moving light and actions, and
// runs the init calls.
void move_object(object *item, object *dest);
// Adds n to ob's light and to that of every environment above it.
void add_light(object *ob, int n);

// Registers `function` of the current object (or of the object it shadows) for `verb`
// (null: every command) on the command giver.
void add_action(const char *function, const char *verb, int flags);
// 1 when an action of the current object with that function and verb was removed.
int remove_action(const char *function, const char *verb);
// Drops every action owned by `owner` from the list of `from`.
void remove_sent(object *owner, object *from);
// On destruction (while ob is still in its environment): drops the actions ob gave to
// its environment, the objects beside it and anything left inside it, and frees the
// actions it holds.
void remove_all_sent(object *ob);

// The command parser, for the command giver: 1 when an action accepted the command.
int user_parser(const char *command);
// The `command` efun's work: 0 when no action accepted the command, else the evaluation
// cost it used. No object means the current object.
int command_for_object(const char *command, object *ob);
// Flag non-zero: the current object becomes living and the command giver; 0: it stops
// being living and its actions on others are dropped.
void enable_commands(int flag);

// The `present` efun: `ob` null means the current object, with the search widened to its
// environment.
object *object_present(const svalue *v, object *ob);
// The environment of `v` (an object) or, with null, of the current object.
object *environment(const svalue *v);
// The first visible object inside `v` (an object or a file name).
object *first_inventory(const svalue *v);

// Raises "Printable strings limited to length of 8192.\n" for longer text.
void check_legal_string(const char *text);
// Who hears what. `avoid` lists objects left out (may be null).
void say(const svalue *message, array *avoid);
void tell_room(object *room, const svalue *value, array *avoid);
void shout_string(const char *text);
// Sends text to an object: its user's output when interactive, its catch_tell
// otherwise; with no (live) object it goes to the driver's own output.
void tell_object(object *ob, const char *text);
void tell_npc(object *ob, const char *text);
// The `write` efun: the value's text to the command giver.
void do_write(const svalue *value);
// receive_message(class, message) in every living or interactive target not avoided;
// with `recurse`, a target that is neither stands for its inventory.
void do_message(const char *message_class, const char *message, array *targets, array *avoid,
                int recurse);
