// The efuns of the object world. Each takes its arguments from the value stack and
// leaves exactly one result in their place.
#include "core/config.h"
#include "interpreter/efuns_objects.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/program.h"
#include "core/backend.h"
#include "core/main.h"
#include "interpreter/calls.h"
#include "interpreter/efuns_main.h"
#include "interpreter/efuns_status.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/array.h"
#include "values/stralloc.h"
#include "world/dumpstat.h"
#include "world/master.h"
#include "world/object.h"
#include "world/otable.h"
#include "world/swap.h"

namespace {

// Replaces the top value by a number.
void put_number(int32_t n) {
  pop_stack();
  push_number(n);
}

// Replaces the top value by an object, or 0.
void put_object(object *ob) {
  if (ob) add_ref(ob, "efun result");
  pop_stack();
  if (ob) {
    push_object(ob);
    free_object(ob, "efun result");
  } else {
    push_number(0);
  }
}

// Replaces the top n values by an array taken over from its creator (count 1); an empty
// array or none gives 0.
void put_array_or_zero(int n, array *v) {
  pop_n_elems(n);
  if (!v || v->size == 0) {
    if (v) free_vector(v);
    push_number(0);
    return;
  }
  push_vector(v);
  free_vector(v);
}

bool is_number_zero(const svalue *v) { return v->type == T_NUMBER && v->u.number == 0; }

// Objects gathered for a result list. Each holds a reference while it waits, so that
// world code run in between (the callbacks of objects()) cannot free it, and an error
// unwinding through the list releases them.
struct object_list {
  std::vector<object *> obs;
  object_list() = default;
  object_list(const object_list &) = delete;
  object_list &operator=(const object_list &) = delete;
  ~object_list() {
    for (object *ob : obs) free_object(ob, "object list");
  }
  void add(object *ob) {
    add_ref(ob, "object list");
    obs.push_back(ob);
  }
  // A new array of the first "maximum array size" objects.
  array *to_array() const {
    size_t n = obs.size();
    if (n > static_cast<size_t>(max_array_size)) n = static_cast<size_t>(max_array_size);
    array *v = allocate_array(static_cast<int>(n));
    for (size_t i = 0; i < n; i++) {
      v->item[i] = {T_OBJECT, 0, {.ob = obs[i]}};
      add_ref(obs[i], "object list");
    }
    return v;
  }
};

// Whether the hidden objects among a list's candidates are shown. The master is asked
// (through object_visible, which first lets a hidden current object see) before the list
// is collected, so no world code runs while the collection holds bare pointers.
bool show_hidden(object *first_hidden) { return first_hidden && object_visible(first_hidden); }

// Visits the objects inside ob in pre-order (each object, then its contents), without
// recursion: the containment tree can be deeper than the host stack. `enter(item)` says
// whether to list and descend into an item.
template <class Visit>
void walk_inventory(object *ob, Visit enter) {
  for (object *item = ob->contains; item;) {
    if (enter(item) && item->contains) {
      item = item->contains;
      continue;
    }
    while (item != ob && !item->next_inv) item = item->super;
    item = item == ob ? nullptr : item->next_inv;
  }
}

object *first_hidden_inside(object *ob, bool deep) {
  object *found = nullptr;
  if (!deep) {
    for (object *item = ob->contains; item && !found; item = item->next_inv)
      if (item->flags & O_HIDDEN) found = item;
    return found;
  }
  walk_inventory(ob, [&](object *item) {
    if (!found && (item->flags & O_HIDDEN)) found = item;
    return !found;
  });
  return found;
}

// Every live object of obj_list for which `wanted` holds, hidden ones only when visible.
template <class Wanted>
void collect_objects(object_list &out, Wanted wanted) {
  object *first_hidden = nullptr;
  for (object *ob = obj_list; ob && !first_hidden; ob = ob->next_all)
    if ((ob->flags & O_HIDDEN) && wanted(ob)) first_hidden = ob;
  bool hidden_ok = show_hidden(first_hidden);
  for (object *ob = obj_list; ob; ob = ob->next_all)
    if ((!(ob->flags & O_HIDDEN) || hidden_ok) && !(ob->flags & O_DESTRUCTED) && wanted(ob))
      out.add(ob);
}

// The objects for which `fun` in `target` answers something other than the number 0, or
// all objects without `fun`. A call that gives no result (missing function, target gone)
// makes the whole list none.
array *objects_list(const char *fun, object *target) {
  object_list candidates;
  collect_objects(candidates, [](object *) { return true; });
  if (!fun) return candidates.to_array();
  object_list kept;
  for (object *ob : candidates.obs) {
    if (ob->flags & O_DESTRUCTED) continue; // destructed by an earlier callback
    if (target->flags & O_DESTRUCTED) return nullptr;
    push_object(ob);
    svalue *answer = apply(fun, target, 1);
    if (!answer) return nullptr;
    if (!is_number_zero(answer)) kept.add(ob);
  }
  return kept.to_array();
}

// The object loaded from `name` and its clones.
array *children_list(const char *name) {
  while (*name == '/') name++;
  std::string base = name;
  if (base.size() >= 2 && base.compare(base.size() - 2, 2, ".c") == 0) base.resize(base.size() - 2);
  object_list found;
  collect_objects(found, [&](object *ob) {
    size_t n = base.size();
    return strncmp(ob->name, base.c_str(), n) == 0 && (ob->name[n] == '\0' || ob->name[n] == '#');
  });
  return found.to_array();
}

// 1 when prog inherits target itself, somewhere below it; 2 when it inherits a program of
// the same name that is not target (an older compilation of the file); else 0. Each
// inherited program is tested before its own inherits are searched.
int inherits_program(const program *prog, const program *target) {
  for (int i = 0; i < prog->num_inherited; i++) {
    const program *p = prog->inherit[i].prog;
    if (p == target) return 1;
    if (strcmp(p->name, target->name) == 0) return 2;
    if (int deeper = inherits_program(p, target)) return deeper;
  }
  return 0;
}

constexpr int MAX_DEEP_INHERITS = 256; // programs collected, the object's own included

// The names of the programs ob's program inherits: directly, in inherit-table order; or,
// `deep`, all of them breadth first (a program reached along two paths is listed twice).
// A swapped-out object gives the empty array.
array *inherited_program_names(const object *ob, bool deep) {
  if ((ob->flags & O_SWAPPED) || !ob->prog) return null_array();
  std::vector<const program *> progs{ob->prog};
  if (!deep) {
    for (int j = 0; j < ob->prog->num_inherited; j++) progs.push_back(ob->prog->inherit[j].prog);
  } else {
    for (size_t i = 0; i < progs.size(); i++)
      for (int j = 0; j < progs[i]->num_inherited && progs.size() < MAX_DEEP_INHERITS; j++)
        progs.push_back(progs[i]->inherit[j].prog);
  }
  array *v = allocate_array(static_cast<int>(progs.size()) - 1);
  for (size_t i = 1; i < progs.size(); i++)
    v->item[i - 1] = {T_STRING, STRING_SHARED, {.string = make_shared_string(progs[i]->name)}};
  return v;
}

} // namespace

// ---- Object lists ----

array *all_inventory(object *ob, int all) {
  bool hidden_ok = all || show_hidden(first_hidden_inside(ob, false));
  object_list items;
  for (object *item = ob->contains; item; item = item->next_inv)
    if (!(item->flags & O_HIDDEN) || hidden_ok) items.add(item);
  return items.to_array();
}

array *deep_inventory(object *ob, int top) {
  bool hidden_ok = show_hidden(first_hidden_inside(ob, true));
  object_list items;
  if (top) items.add(ob);
  walk_inventory(ob, [&](object *item) {
    if ((item->flags & O_HIDDEN) && !hidden_ok) return false;
    items.add(item);
    return true;
  });
  return items.to_array();
}

// ---- Loading, cloning, destruction ----

void f_clone_object(int, int) { put_object(clone_object(sp->u.string)); }

void f_destruct(int, int) {
  destruct_object(sp->u.ob);
  put_number(1);
}

void f_reload_object(int, int) {
  if (sp->type != T_OBJECT) error("Bad arg 1 to reload_object()\n");
  reload_object(sp->u.ob);
  put_number(0);
}

void f_file_name(int, int) {
  std::string name = std::string("/") + sp->u.ob->name;
  pop_stack();
  push_string(name.c_str(), STRING_MALLOC);
}

// ---- Names ----

void f_find_object(int, int) {
  object *ob = find_object2(sp->u.string);
  put_object(ob && object_visible(ob) ? ob : nullptr);
}

void f_find_living(int, int) { put_object(find_living_object(sp->u.string, 0)); }

void f_find_player(int, int) { put_object(find_living_object(sp->u.string, 1)); }

void f_set_living_name(int, int) {
  if (current_object) set_living_name(current_object, sp->u.string);
  put_number(0);
}

// ---- Lists of objects and programs ----

void f_livings(int, int) {
  object_list found;
  collect_objects(found, [](object *ob) { return (ob->flags & O_ENABLE_COMMANDS) != 0; });
  put_array(0, found.to_array());
}

void f_objects(int num_arg, int) {
  const char *fun = nullptr;
  object *target = nullptr;
  if (num_arg >= 1) {
    fun = sp[1 - num_arg].u.string;
    target = num_arg == 2 ? sp->u.ob : current_object;
  }
  // The arguments stay on the stack while the callbacks run: they hold fun and target.
  array *v = target || !fun ? objects_list(fun, target) : nullptr;
  put_array(num_arg, v);
}

void f_children(int, int) { put_array_or_zero(1, children_list(sp->u.string)); }

void f_inherits(int, int) {
  int result = 0;
  object *named = find_object2(sp[-1].u.string);
  if (named && sp->type == T_OBJECT && object_visible(named) &&
      !(named->flags & (O_SWAPPED | O_DESTRUCTED))) {
    if (sp->u.ob->flags & O_SWAPPED) load_ob_from_swap(sp->u.ob);
    if (sp->u.ob->prog) result = inherits_program(sp->u.ob->prog, named->prog);
  }
  pop_n_elems(2);
  push_number(result);
}

void f_inherit_list(int, int) { put_array(1, inherited_program_names(sp->u.ob, false)); }

void f_deep_inherit_list(int, int) { put_array(1, inherited_program_names(sp->u.ob, true)); }

void f_all_inventory(int, int) { put_array_or_zero(1, all_inventory(sp->u.ob, 0)); }

void f_deep_inventory(int, int) { put_array(1, deep_inventory(sp->u.ob, 0)); }

// ---- Heart beats, resets, hiding ----

void f_set_heart_beat(int, int) { put_number(set_heart_beat(current_object, sp->u.number)); }

void f_query_heart_beat(int, int) { put_number(query_heart_beat(sp->u.ob)); }

void f_set_reset(int num_arg, int) {
  object *ob = sp[1 - num_arg].u.ob;
  if (num_arg == 2) {
    ob->next_reset = current_time + sp->u.number;
  } else {
    int half = time_to_reset / 2;
    ob->next_reset = current_time + half + (half > 0 ? random() % half : 0);
  }
  pop_n_elems(num_arg);
  push_number(0);
}

void f_set_hide(int, int) {
  int flag = sp->u.number;
  pop_stack();
  push_number(0);
  object *ob = current_object;
  if (!ob || (ob->flags & O_DESTRUCTED)) return;
  push_object(ob);
  svalue *answer = apply_master_ob("valid_hide", 1);
  if (!answer || is_number_zero(answer) || (ob->flags & O_DESTRUCTED)) return;
  bool was_hidden = (ob->flags & O_HIDDEN) != 0;
  if (flag) {
    ob->flags |= O_HIDDEN;
    if (ob->interactive && !was_hidden) num_hidden++;
  } else {
    ob->flags &= static_cast<uint16_t>(~O_HIDDEN);
    if (ob->interactive && was_hidden) num_hidden--;
  }
}

// ---- Memory ----

void f_memory_info(int num_arg, int) {
  if (num_arg == 0) {
    push_number(static_cast<int32_t>(memory_in_use(false)));
    return;
  }
  if (sp->type != T_OBJECT) error("Bad argument 1 to memory_info()\n");
  put_number(static_cast<int32_t>(object_memory(sp->u.ob)));
}

void f_reclaim_objects(int, int) { push_number(reclaim_objects()); }

// ---- The master, the clock, the end ----

void f_master(int, int) {
  assert_master_ob_loaded("master()");
  push_object(master_ob);
}

void f_clonep(int, int) {
  bool clone = sp->type == T_OBJECT && (sp->u.ob->flags & O_CLONE);
  put_number(clone);
}

void f_time(int, int) { push_number(static_cast<int32_t>(current_time)); }

void f_shutdown(int num_arg, int) {
  int code = num_arg ? sp->u.number : 0;
  shutdownOrvik(code);
}
