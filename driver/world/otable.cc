// The object name table and the living-name table.
//
// Both are arrays of bucket chains threaded through the objects themselves (`next_hash`,
// `next_hashed_living`). A name's bucket is a hash of the whole name modulo the number
// of buckets. A table starts at its configured size and doubles whenever it holds more
// objects than buckets, so that a look-up costs the same in a world of a thousand
// objects as in one of a million. A found object moves to the front of its bucket, so
// repeated look-ups of one name stay short.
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

struct name_table {
  object **buckets;
  unsigned size;
  int count;              // objects in the table
  object *object::*link;  // the field the chains run through
  char *object::*name;    // the name the table finds objects by
  uint32_t object::*hash; // where the object keeps name_hash() of that name
};

name_table obj_table = {nullptr, 0, 0, &object::next_hash, &object::name, &object::hash_of_name};
int obj_searches, obj_search_steps, obj_found;
int user_obj_lookups, user_obj_found;

constexpr unsigned LIVING_HASH_SIZE = 101;
name_table living_table = {nullptr, 0, 0, &object::next_hashed_living, &object::living_name,
                           &object::hash_of_living_name};
int num_searches, search_length;

void init_table(name_table &t, unsigned size) {
  t.size = size ? size : 1;
  t.buckets = static_cast<object **>(xalloc(sizeof(object *) * t.size));
  memset(t.buckets, 0, sizeof(object *) * t.size);
}

object **bucket(const name_table &t, uint32_t hash) { return &t.buckets[hash % t.size]; }

// Whether ob has the name whose hash is given (the names are read only when the hashes
// agree).
bool has_name(const name_table &t, const object *ob, const char *name, uint32_t hash) {
  return ob->*t.hash == hash && (ob->*t.name == name || strcmp(ob->*t.name, name) == 0);
}

// Doubles the buckets. The objects of old bucket i go to new bucket i or i + old size,
// in the order they had, so that every chain keeps its most-recent-first order.
void grow_table(name_table &t) {
  unsigned old_size = t.size;
  object **old = t.buckets;
  init_table(t, 2 * old_size);
  for (unsigned i = 0; i < old_size; i++) {
    object **tails[2] = {&t.buckets[i], &t.buckets[i + old_size]};
    for (object *ob = old[i]; ob; ob = ob->*t.link) {
      object **&tail = tails[ob->*t.hash % t.size == i ? 0 : 1];
      *tail = ob;
      tail = &(ob->*t.link);
    }
    *tails[0] = *tails[1] = nullptr;
  }
  xfree(old);
}

void add_to_table(name_table &t, object *ob) {
  ob->*t.hash = name_hash(ob->*t.name);
  object **head = bucket(t, ob->*t.hash);
  ob->*t.link = *head;
  *head = ob;
  if (++t.count > static_cast<int64_t>(t.size)) grow_table(t);
}

// Moves the object that *link points at to the front of its bucket.
void move_to_front(const name_table &t, object **head, object **link) {
  object *ob = *link;
  if (link == head) return;
  *link = ob->*t.link;
  ob->*t.link = *head;
  *head = ob;
}

// Walks the bucket of the name (whose hash is given); a hit moves to the front.
object *find_obj_n(const char *name, uint32_t hash) {
  object **head = bucket(obj_table, hash);
  obj_searches++;
  for (object **link = head; *link; link = &(*link)->next_hash) {
    obj_search_steps++;
    if (has_name(obj_table, *link, name, hash)) {
      obj_found++;
      object *ob = *link;
      move_to_front(obj_table, head, link);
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
  int configured = get_config_int(CFG_OBJECT_TABLE_SIZE);
  init_table(obj_table, configured > 0 ? static_cast<unsigned>(configured) : 1);
  init_table(living_table, LIVING_HASH_SIZE);
}

void enter_object_hash(object *ob) {
  object *found = find_obj_n(ob->name, name_hash(ob->name));
  if (found && found != ob) fatal("Duplicate object \"%s\" in object hash table", ob->name);
  if (found) fatal("Entering object \"%s\" twice in object table", ob->name);
  if (ob->next_hash) fatal("Object \"%s\" not found in object table but next link not null", ob->name);
  add_to_table(obj_table, ob);
}

void remove_object_hash(object *ob) {
  object *found = find_obj_n(ob->name, ob->hash_of_name);
  if (found != ob) fatal("Remove object \"%s\": found a different object!", ob->name);
  *bucket(obj_table, ob->hash_of_name) = ob->next_hash;
  ob->next_hash = nullptr;
  obj_table.count--;
}

object *lookup_object_hash(const char *name) {
  object *ob = find_obj_n(name, name_hash(name));
  user_obj_lookups++;
  if (ob) user_obj_found++;
  return ob;
}

int show_otable_status(int verbose) {
  char average[32], search[32];
  // The table as it is now: after growing, its buckets are more than the configured ones.
  int bucket_bytes = static_cast<int>(sizeof(object *) * obj_table.size);
  int memory = bucket_bytes + static_cast<int>(sizeof(object)) * obj_table.count;
  if (verbose == 1) {
    add_message("Object name hash table status:\n");
    add_message("------------------------------\n");
    snprintf(average, sizeof average, "%.2f", static_cast<double>(obj_table.count) / obj_table.size);
    add_message("Average hash chain length\t           %s\n", average);
    snprintf(search, sizeof search, "%.2f",
             obj_searches ? static_cast<double>(obj_search_steps) / obj_searches : 0.0);
    add_message("Searches/average search length       %d (%s)\n", obj_searches, search);
    add_message("External lookups succeeded (succeed) %d (%d)\n", user_obj_lookups, user_obj_found);
  }
  if (verbose != -1)
    add_message("Obj table overhead:\t\t%8d %8d\n", bucket_bytes, memory);
  return memory;
}

void set_living_name(object *ob, const char *name) {
  if (ob->flags & O_DESTRUCTED) return;
  if (ob->living_name) remove_living_name(ob);
  ob->living_name = make_shared_string(name);
  add_to_table(living_table, ob);
}

void remove_living_name(object *ob) {
  if (!ob->living_name) fatal("remove_living_name: no living name set.\n");
  object **link = bucket(living_table, ob->hash_of_living_name);
  while (*link && *link != ob) link = &(*link)->next_hashed_living;
  if (!*link) fatal("remove_living_name: Object named %s no in hash list.\n", ob->living_name);
  *link = ob->next_hashed_living;
  living_table.count--;
  free_string(ob->living_name);
  ob->next_hashed_living = nullptr;
  ob->living_name = nullptr;
}

object *find_living_object(const char *name, int players_only) {
  num_searches++;
  int may_see = -1; // the master's answer, asked when a hidden object first matches
  uint32_t hash = name_hash(name);
  for (;;) {
    object **head = bucket(living_table, hash), **link = head;
    for (; *link; link = &(*link)->next_hashed_living) {
      object *ob = *link;
      search_length++;
      if (players_only && !(ob->flags & O_ONCE_INTERACTIVE)) continue;
      if (!(ob->flags & O_ENABLE_COMMANDS)) continue;
      if (!has_name(living_table, ob, name, hash)) continue;
      if ((ob->flags & O_HIDDEN) && may_see < 0) break;
      if ((ob->flags & O_HIDDEN) && !may_see) continue;
      move_to_front(living_table, head, link);
      return ob;
    }
    if (!*link) return nullptr;
    // The master's code may change the table (even grow it): ask, then walk again.
    may_see = may_see_hidden();
  }
}

void stat_living_objects() {
  add_message("Hash table of living objects:\n");
  add_message("-----------------------------\n");
  add_message("%d living named objects, average search length: %4.2f\n", living_table.count,
              num_searches ? static_cast<double>(search_length) / num_searches : 0.0);
}
