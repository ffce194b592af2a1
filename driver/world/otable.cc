// The object name table and the living-name table.
//
// Both are arrays of bucket chains threaded through the objects themselves (`next_hash`,
// `next_hashed_living`). A found object moves to the front of its bucket, so repeated
// look-ups of one name stay short.
#include "world/otable.h"

#include <cstring>

#include "core/debug.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/hash.h"
#include "values/stralloc.h"
#include "world/master.h"
#include "world/object.h"

namespace {

object **obj_table;
int otable_size;
int objs_in_table;
int obj_searches, obj_search_steps, obj_found;
int user_obj_lookups, user_obj_found;

constexpr int LIVING_HASH_SIZE = 101;
object *hashed_living[LIVING_HASH_SIZE];
int num_living_names, num_searches, search_length;

int object_bucket(const char *name) { return hashstr(name, 100, otable_size); }
int living_bucket(const char *name) { return hashstr(name, 100, LIVING_HASH_SIZE); }

// Walks the name's bucket; a hit moves to the front.
object *find_obj_n(const char *name) {
  int h = object_bucket(name);
  obj_searches++;
  object *prev = nullptr;
  for (object *ob = obj_table[h]; ob; prev = ob, ob = ob->next_hash) {
    obj_search_steps++;
    if (strcmp(ob->name, name) == 0) {
      obj_found++;
      if (prev) {
        prev->next_hash = ob->next_hash;
        ob->next_hash = obj_table[h];
        obj_table[h] = ob;
      }
      return ob;
    }
  }
  return nullptr;
}

// Whether the current object may see a hidden object (the master decides).
bool may_see_hidden() {
  if (!current_object) return false;
  push_object(current_object);
  svalue *answer = apply_master_ob("valid_hide", 1);
  return answer && !(answer->type == T_NUMBER && answer->u.number == 0);
}

} // namespace

void init_otable() {
  otable_size = get_config_int(CFG_OBJECT_TABLE_SIZE);
  obj_table = static_cast<object **>(xalloc(sizeof(object *) * otable_size));
  memset(obj_table, 0, sizeof(object *) * otable_size);
}

void enter_object_hash(object *ob) {
  object *found = find_obj_n(ob->name);
  if (found && found != ob) fatal("Duplicate object \"%s\" in object hash table", ob->name);
  if (found) fatal("Entering object \"%s\" twice in object table", ob->name);
  if (ob->next_hash) fatal("Object \"%s\" not found in object table but next link not null", ob->name);
  int h = object_bucket(ob->name);
  ob->next_hash = obj_table[h];
  obj_table[h] = ob;
  objs_in_table++;
}

void remove_object_hash(object *ob) {
  object *found = find_obj_n(ob->name);
  if (found != ob) fatal("Remove object \"%s\": found a different object!", ob->name);
  obj_table[object_bucket(ob->name)] = ob->next_hash;
  ob->next_hash = nullptr;
  objs_in_table--;
}

object *lookup_object_hash(const char *name) {
  object *ob = find_obj_n(name);
  user_obj_lookups++;
  if (ob) user_obj_found++;
  return ob;
}

int show_otable_status(int verbose) {
  char average[32], search[32];
  int memory = static_cast<int>(sizeof(object *) * otable_size + sizeof(object) * objs_in_table);
  if (verbose == 1) {
    add_message("Object name hash table status:\n");
    add_message("------------------------------\n");
    snprintf(average, sizeof average, "%.2f", static_cast<double>(objs_in_table) / otable_size);
    add_message("Average hash chain length\t           %s\n", average);
    snprintf(search, sizeof search, "%.2f",
             obj_searches ? static_cast<double>(obj_search_steps) / obj_searches : 0.0);
    add_message("Searches/average search length       %d (%s)\n", obj_searches, search);
    add_message("External lookups succeeded (succeed) %d (%d)\n", user_obj_lookups, user_obj_found);
  }
  if (verbose != -1)
    add_message("Obj table overhead:\t\t%8d %8d\n", static_cast<int>(sizeof(object *) * otable_size),
                memory);
  return memory;
}

void set_living_name(object *ob, const char *name) {
  if (ob->flags & O_DESTRUCTED) return;
  if (ob->living_name) remove_living_name(ob);
  num_living_names++;
  int h = living_bucket(name);
  ob->next_hashed_living = hashed_living[h];
  hashed_living[h] = ob;
  ob->living_name = make_shared_string(name);
}

void remove_living_name(object *ob) {
  num_living_names--;
  if (!ob->living_name) fatal("remove_living_name: no living name set.\n");
  object **link = &hashed_living[living_bucket(ob->living_name)];
  while (*link && *link != ob) link = &(*link)->next_hashed_living;
  if (!*link) fatal("remove_living_name: Object named %s no in hash list.\n", ob->living_name);
  *link = ob->next_hashed_living;
  free_string(ob->living_name);
  ob->next_hashed_living = nullptr;
  ob->living_name = nullptr;
}

object *find_living_object(const char *name, int players_only) {
  int h = living_bucket(name);
  num_searches++;
  object **link = &hashed_living[h];
  for (object *ob = *link; ob; link = &ob->next_hashed_living, ob = *link) {
    search_length++;
    if ((ob->flags & O_HIDDEN) && !may_see_hidden()) continue;
    if (players_only && !(ob->flags & O_ONCE_INTERACTIVE)) continue;
    if (!(ob->flags & O_ENABLE_COMMANDS)) continue;
    if (strcmp(ob->living_name, name) != 0) continue;
    *link = ob->next_hashed_living;
    ob->next_hashed_living = hashed_living[h];
    hashed_living[h] = ob;
    return ob;
  }
  return nullptr;
}

void stat_living_objects() {
  add_message("Hash table of living objects:\n");
  add_message("-----------------------------\n");
  add_message("%d living named objects, average search length: %4.2f\n", num_living_names,
              num_searches ? static_cast<double>(search_length) / num_searches : 0.0);
}
