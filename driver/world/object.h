// The object record: one loaded or cloned object.
#pragma once

#include <cstdint>
#include <ctime>

#include "values/svalue.h"

struct program;
struct interactive;
struct sentence;
struct statgroup;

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
};

struct object {
  int32_t ref;
  uint16_t flags;
  int16_t heart_beat_ticks;
  int16_t time_to_heart_beat;
  int16_t total_light;
  time_t load_time;
  time_t next_reset;
  time_t time_of_ref;
  int32_t swap_num;
  program *prog;
  char *name;
  object *next_all;
  object *next_inv;
  object *next_heart_beat;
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
  svalue variables[1]; // as many as the program has
};

// Every live object, newest first, through next_all.
extern object *obj_list;

// The loaded object of that name (with or without a leading "/" or a trailing ".c"),
// without loading it; null when there is none.
object *find_object2(const char *name);

void add_ref(object *ob, const char *from);
void free_object(object *ob, const char *from);
