// The object record: one loaded or cloned object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>

#include "values/svalue.h"

struct program;
struct interactive;
struct sentence;
struct statgroup;
struct pending_call;

enum : uint16_t {
  O_HEART_BEAT = 0x1,
  O_IS_WIZARD = 0x2,
  O_ENABLE_COMMANDS = 0x4,
  O_CLONE = 0x8,
  O_DESTRUCTED = 0x10,
  O_SWAPPED = 0x20,
  O_ONCE_INTERACTIVE = 0x40,
  O_RESET_STATE = 0x80,
  O_WILL_CLEAN_UP = 0x100,
  O_VIRTUAL = 0x200,
  O_HIDDEN = 0x400,
  O_SOCKET_OWNER = 0x800,
  O_WILL_RESET = 0x1000,
  O_BEING_DESTRUCTED = 0x4000, // internal: destruct_object is running world code for it
};

struct object {
  int32_t ref;
  uint16_t flags;
  int32_t heart_beat_ticks;   // countdown to the next heart beat
  int32_t time_to_heart_beat; // heart-beat interval in heart beats
  int32_t total_light;
  time_t load_time;
  time_t next_reset;
  time_t time_of_ref;
  off_t swap_num; // swap place of the program, -1 when none
  program *prog;
  char *name;
  object *next_all;
  object *prev_all; // the list of all objects is linked both ways
  object *next_inv;
  object *next_heart_beat;
  object *prev_heart_beat; // the heart-beat list is linked both ways (core/backend)
  object *next_hash;
  object *contains;
  object *super;
  object *shadowing;
  object *shadowed;
  struct interactive *interactive;
  struct sentence *sentence;
  userid *uid;
  userid *euid;
  statgroup *stats[2];
  object *next_hashed_living;
  char *living_name;
  // name_hash() of name and living_name while the object is in the name tables
  // (world/otable), so that their chains and their growth need not read the names.
  uint32_t hash_of_name, hash_of_living_name;
  pending_call *call_outs; // the root of its pending call-outs' treap (world/call_out)
  svalue variables[1]; // as many as the program has
};

// An object that exists and is not destructed.
inline bool is_live(const object *ob) { return ob && !(ob->flags & O_DESTRUCTED); }

// Every live object, newest first, through next_all; destructed objects waiting for
// their second stage.
extern object *obj_list;
extern object *obj_list_destruct;
extern int tot_alloc_object;
extern int64_t tot_alloc_object_size;

// A fresh record with num_var variables holding null.
object *get_empty_object(int num_var);
// Loads the named object (compiling it, or asking the master for a virtual one); errors
// are raised. The name may have a leading "/" and a trailing ".c".
object *load_object(const char *name);
// A new clone of the named object, or null.
object *clone_object(const char *name);
// __INIT and create (reset_flag 0) or reset (1).
void reset_object(object *ob, int reset_flag);
// The two stages of destruction; destruct2 is run by the backend for each object on
// obj_list_destruct (remove_destructed_objects).
void destruct_object(object *ob);
void destruct_object_value(svalue *v);
void destruct2(object *ob);
void remove_destructed_objects();
void reload_object(object *ob);

void add_ref(object *ob, const char *from);
void free_object(object *ob, const char *from);

// The loaded object of that name (with or without ".c"), loading it when it is not
// loaded; null when there is none.
object *find_object(const char *name);
// The loaded object of that name (with or without a leading "/" or a trailing ".c"),
// without loading it; null when there is none.
object *find_object2(const char *name);
// Whether the current object may see ob (the master decides about hidden objects).
bool object_visible(object *ob);
