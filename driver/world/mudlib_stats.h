// Usage statistics per domain and per author.
//
// Every object is charged to one domain and one author that the master names; arrays and
// mappings are charged to the owners of the object that made them. The entries live in
// two lists, newest first, and are never removed, so objects and containers may point at
// them without counts. Moves and heart beats decay hourly and are kept across restarts in
// the files "domain_stats" and "author_stats" of the log directory.
#pragma once

#include <cstdint>

#include "values/svalue.h"

struct mapping;

struct statgroup {
  char *name; // shared string, one reference
  int length; // of the name
  statgroup *next;
  int32_t moves;       // commands of players given to its actions
  int32_t heart_beats; // heart_beat calls
  int32_t size_array;  // array elements and mapping entries alive
  int32_t errors;      // run-time and compile errors
  int32_t objects;     // objects charged to it
};

extern statgroup *domains;       // newest first
extern statgroup *authors;       // newest first
extern statgroup *root_author;   // from the master's get_root_uid
extern statgroup *backbone_domain; // from the master's get_bb_uid

// Owners are pairs: [0] the domain, [1] the author; either may be none.
constexpr int STAT_DOMAIN = 0, STAT_AUTHOR = 1;

// Sets the domain and then the author of a new object (asking the master when one runs)
// and counts the object there.
void init_stats_for_object(object *ob);
// Counts a destructed object out of its owners.
void remove_stats_for_object(object *ob);

// The decisions behind init_stats_for_object, given the master's answers (null: it has
// no such function). A missing domain_file raises "No function 'domain_file' in master
// ob!\n".
statgroup *domain_for_answer(const svalue *answer);
statgroup *author_for_answer(const svalue *answer);

// Each adds `amount` to the counter of both owners, each when present.
void add_moves(statgroup *const *owners, int amount);
void add_heart_beats(statgroup *const *owners, int amount);
void add_array_size(statgroup *const *owners, int amount);
void add_errors(statgroup *const *owners, int amount);
void add_objects(statgroup *const *owners, int amount);

void assign_stats(statgroup **owners, const object *ob);
void null_stats(statgroup **owners);

// Compile errors in `file`: charged to the domain and author the master names for the
// file, but only to entries that already exist.
void add_errors_for_file(const char *file, int amount);
// The same once the names are known (null: none named).
void add_errors_to_named(const char *domain, const char *author, int amount);

// The set_author efun's work, for the current object.
void set_author(const char *name);

void set_root_author(const char *name);
void set_backbone_domain(const char *name);

// Called by every heart-beat pass: once an hour moves lose 1% and heart beats 10%. The
// first call schedules the first decay an hour ahead.
void mudlib_stats_decay();

// The two files in the configured log directory. Errors are reported on the error
// stream; neither stops the driver.
void save_stat_files();
void restore_stat_files();
// The same with the directory given as a host path, used as it is.
void save_stat_files_in(const char *dir);
void restore_stat_files_from(const char *dir);

// The statistics mapping of the named entry (null when there is none), or with a null
// name a mapping from every entry's name to its statistics. One reference for the caller.
mapping *get_domain_stats(const char *name);
mapping *get_author_stats(const char *name);

// Forgets every entry and the decay schedule. Only for a world with no object, array or
// mapping left that points at an entry (tests start from a clean slate with it).
void clear_mudlib_stats();

// The efuns.
void f_domain_stats(int num_arg, int instruction);
void f_author_stats(int num_arg, int instruction);
void f_set_author(int num_arg, int instruction);
