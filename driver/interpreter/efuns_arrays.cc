// The efuns of arrays, mappings and buffers. Each takes its arguments from the value stack
// and leaves exactly one result in their place.
//
// The efuns that call a function for each element (sort_array with a function,
// filter_array, map_array, unique_array) run world code in the middle of their work, and
// that code may raise an error, destruct objects or change the containers it can reach.
// So everything they hold across a call lives on the value stack (the object called, the
// arrays being built, private copies of the input where the input's contents matter
// after a call), and anything kept in C++ locals is released by a guard when an error
// unwinds through them.
#include "interpreter/efuns_arrays.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "interpreter/calls.h"
#include "interpreter/efuns_main.h"
#include "interpreter/eoperators.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "text/regexp.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mapping.h"
#include "values/qsort.h"
#include "world/object.h"

namespace {

// Pushes a new array whose only reference was its creator's; the stack now holds it.
array *push_new_array(array *v) {
  push_vector(v);
  free_vector(v);
  return v;
}

// The top value replaces the `n` values below it (the efun's arguments).
void result_over_args(int n) {
  svalue result = *sp--;
  pop_n_elems(n);
  *++sp = result;
}

// The object a callback efun calls into: an object, or a name found as usual (loaded when
// needed). Null when it is missing, destructed or hidden from the current object. A found
// object replaces the name in its stack slot, so the stack holds it while world code runs.
object *callback_object(svalue *slot) {
  object *ob = nullptr;
  if (slot->type == T_OBJECT)
    ob = slot->u.ob;
  else if (slot->type == T_STRING)
    ob = find_object(slot->u.string);
  if (!ob || !is_live(ob) || !object_visible(ob)) return nullptr;
  if (slot->type != T_OBJECT) {
    add_ref(ob, "callback_object");
    free_svalue(slot);
    *slot = {T_OBJECT, 0, {.ob = ob}};
  }
  return ob;
}

// A private copy of a whole array, pushed: the callbacks cannot reach it, so its elements
// (and the objects among them) stay as they were while world code runs.
array *push_snapshot(array *v) {
  check_stack_room(1);
  return push_new_array(slice_array(v, 0, static_cast<int>(v->size) - 1));
}

// Calls fun in ob with a copy of `element` and, when given, a copy of `extra`. The result
// (valid until the next apply) or null when no function ran.
svalue *call_with(const char *fun, object *ob, const svalue *element, const svalue *extra) {
  check_stack_room(2);
  push_svalue(element);
  if (extra) push_svalue(extra);
  return apply(fun, ob, extra ? 2 : 1);
}

bool is_zero(const svalue *v) { return v->type == T_NUMBER && v->u.number == 0; }

} // namespace

void f_allocate(int, int) { put_array(1, allocate_array(sp->u.number)); }

void f_allocate_mapping(int, int) {
  mapping *m = allocate_mapping(sp->u.number);
  pop_stack();
  push_mapping(m);
  free_mapping(m);
}

void f_allocate_buffer(int, int) {
  buffer *b = allocate_buffer(sp->u.number);
  pop_stack();
  push_buffer(b);
  free_buffer(b);
}

// ---- Searching ----

namespace {

// Same type, and the same value: what == says, except that function values and buffers
// match their own record, and with the prefix flag a string matches the strings it begins.
bool member_matches(const svalue *element, const svalue *item, bool prefix) {
  if (element->type != item->type) return false;
  switch (item->type) {
  case T_STRING:
    if (prefix) return strncmp(element->u.string, item->u.string, strlen(item->u.string)) == 0;
    break;
  case T_FUNCTION:
    return element->u.fp == item->u.fp;
  case T_BUFFER:
    return element->u.buf == item->u.buf;
  }
  return svalue_equal(element, item);
}

} // namespace

void f_member_array(int num_arg, int) {
  svalue *args = sp - num_arg + 1;
  array *v = args[1].u.vec;
  bool prefix = num_arg > 2 && args[2].type == T_NUMBER && args[2].u.number != 0;
  int32_t found = -1;
  for (uint32_t i = 0; i < v->size; i++) {
    svalue *element = &v->item[i];
    if (element->type == T_OBJECT && !is_live(element->u.ob)) assign_svalue(element, &const0);
    if (member_matches(element, &args[0], prefix)) {
      found = static_cast<int32_t>(i);
      break;
    }
  }
  pop_n_elems(num_arg);
  push_number(found);
}

// match_path(mapping, path): the value of the longest leading part of the path that is a
// key. Runs of "/" count as one. Each "/" that has more path after it ends a part that is
// looked up with the "/" ("/" alone for a leading one); the end of the path ends the last
// part, looked up without a trailing "/". So /a//b/c/ looks up /, /a/, /a/b/ and /a/b/c.
void f_match_path(int, int) {
  mapping *m = (sp - 1)->u.map;
  const char *p = sp->u.string;
  std::string part;
  const svalue *found = &const0u;
  while (*p) {
    while (*p && *p != '/') part += *p++;
    if (*p == '/') {
      while (*p == '/') p++;
      if (*p || part.empty()) part += '/';
    }
    svalue key = {T_STRING, STRING_CONSTANT, {.string = part.data()}};
    const svalue *value = find_in_mapping(m, &key);
    if (!undefinedp(value)) found = value;
  }
  svalue result;
  assign_svalue_no_free(&result, found); // before the mapping can go with its argument
  pop_n_elems(2);
  *++sp = result;
}

// The string elements of a that match the pattern, in a's order (non-strings skipped).
// The empty array for an empty a; null (the efun's 0) when the pattern does not compile,
// when matching fails with an error, or when the evaluation budget runs out: each string
// tested costs one unit.
static array *match_regexp(array *a, const char *pattern) {
  if (a->size == 0) return null_array();
  regexp_guard guard(regcomp(pattern, 0));
  if (!guard.prog) return nullptr;
  std::vector<uint32_t> matches;
  for (uint32_t i = 0; i < a->size; i++) {
    if (a->item[i].type != T_STRING) continue;
    if (--eval_cost <= 0) return nullptr;
    if (regexec(guard.prog, a->item[i].u.string)) matches.push_back(i);
    else if (guard.prog->error) return nullptr;
  }
  array *result = allocate_array(static_cast<int>(matches.size()));
  for (size_t k = 0; k < matches.size(); k++) {
    // Shared in place, the element gives the result a reference instead of a copy, and so
    // does the next selection over the same array.
    make_shared_in_place(&a->item[matches[k]]);
    assign_svalue_no_free(&result->item[k], &a->item[matches[k]]);
  }
  return result;
}

// regexp(array, pattern): the strings of the array that match, or 0.
void f_regexp(int, int) { put_array(2, match_regexp((sp - 1)->u.vec, sp->u.string)); }

// ---- Mappings ----

void f_keys(int, int) { put_array(1, mapping_indices(sp->u.map)); }

void f_values(int, int) { put_array(1, mapping_values(sp->u.map)); }

void f_map_delete(int, int) {
  mapping_delete((sp - 1)->u.map, sp);
  pop_n_elems(2);
  push_number(0);
}

// ---- Sorting ----

namespace {

// The comparison function of a sort in progress. quickSort takes a plain function, so the
// sort's function and object live here; a comparison may itself sort, so each sort saves
// and restores the outer one's.
struct sort_by_function {
  const char *fun;
  object *ob;
};
sort_by_function current_sort;

struct sort_scope {
  sort_by_function saved = current_sort;
  sort_scope(const char *fun, object *ob) { current_sort = {fun, ob}; }
  ~sort_scope() { current_sort = saved; }
};

// An integer result is the comparison; anything else (or no result) counts as equal.
int compare_by_function(const void *p, const void *q) {
  if (!is_live(current_sort.ob)) error("object used by sort_array destructed\n");
  check_stack_room(2);
  push_svalue(static_cast<const svalue *>(p));
  push_svalue(static_cast<const svalue *>(q));
  const svalue *r = apply(current_sort.fun, current_sort.ob, 2);
  return r && r->type == T_NUMBER ? r->u.number : 0;
}

} // namespace

// The array is copied and the copy sorted: by the built-in order in the direction given by
// a number, or by a function in the object given as third argument.
void f_sort_array(int num_arg, int instruction) {
  svalue *args = sp - num_arg + 1;
  if (args[0].type != T_ARRAY) {
    pop_n_elems(num_arg);
    push_number(0);
    return;
  }
  array *v = args[0].u.vec;
  if (args[1].type == T_NUMBER) {
    array *copy = push_snapshot(v);
    builtin_sort_array(copy, args[1].u.number);
    result_over_args(num_arg);
    return;
  }
  object *ob = num_arg > 2 ? callback_object(&args[2]) : nullptr;
  if (!ob) bad_arg(3, instruction);
  array *copy = push_snapshot(v);
  sort_scope scope(args[1].u.string, ob);
  quickSort(copy->item, static_cast<int>(copy->size), sizeof(svalue), compare_by_function);
  result_over_args(num_arg);
}

// ---- Filtering and mapping ----

void f_filter_array(int num_arg, int) {
  svalue *args = sp - num_arg + 1;
  if (args[0].type != T_ARRAY) {
    pop_n_elems(num_arg);
    push_number(0);
    return;
  }
  object *ob = callback_object(&args[2]);
  if (!ob) error("Bad third argument to filter_array()\n");
  const char *fun = args[1].u.string;
  const svalue *extra = num_arg > 3 ? &args[3] : nullptr;
  check_for_destr(args[0].u.vec);
  array *v = push_snapshot(args[0].u.vec);

  std::vector<bool> keep(v->size);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < v->size; i++) {
    if (!is_live(ob)) break; // no more results: the rest are dropped
    const svalue *r = call_with(fun, ob, &v->item[i], extra);
    keep[i] = r && !is_zero(r);
    kept += keep[i];
  }
  array *result = allocate_array(static_cast<int>(kept));
  for (uint32_t i = 0, k = 0; i < v->size; i++)
    if (keep[i]) assign_svalue_no_free(&result->item[k++], &v->item[i]);
  pop_stack(); // the snapshot
  put_array(num_arg, result);
}

namespace {

// map_array over a mapping: a copy of the mapping (from the smallest table) whose values
// are replaced, in the copy's traversal order, by fun's result for each; the first call
// without a result leaves the remaining values as they were.
void map_mapping(mapping *m, const char *fun, object *ob, const svalue *extra) {
  check_stack_room(1);
  mapping *copy = allocate_mapping(0);
  push_mapping(copy);
  free_mapping(copy);
  for (uint32_t b = 0; b < m->table_size; b++)
    for (mapping_node *n = m->table[b]; n; n = n->next) {
      svalue *slot = find_for_insert(copy, &n->values[0], 1);
      if (!slot) mapping_too_large();
      assign_svalue(slot, &n->values[1]);
    }
  // Only the stack holds the copy, so no world code can change it under the walk.
  for (uint32_t b = 0; b < copy->table_size; b++)
    for (mapping_node *n = copy->table[b]; n; n = n->next) {
      if (!is_live(ob)) return;
      const svalue *r = call_with(fun, ob, &n->values[1], extra);
      if (!r) return;
      assign_svalue(&n->values[1], r);
    }
}

} // namespace

void f_map_array(int num_arg, int instruction) {
  svalue *args = sp - num_arg + 1;
  if (args[0].type != T_ARRAY && args[0].type != T_MAPPING) {
    pop_n_elems(num_arg);
    push_number(0);
    return;
  }
  object *ob = callback_object(&args[2]);
  if (!ob) bad_arg(3, instruction);
  const char *fun = args[1].u.string;
  const svalue *extra = num_arg > 3 ? &args[3] : nullptr;
  if (args[0].type == T_MAPPING) {
    map_mapping(args[0].u.map, fun, ob, extra);
    result_over_args(num_arg);
    return;
  }
  array *v = args[0].u.vec;
  check_for_destr(v);
  check_stack_room(1);
  array *result = push_new_array(allocate_array(static_cast<int>(v->size)));
  for (uint32_t i = 0; i < v->size; i++) {
    if (!is_live(ob)) error("object used by map_array destructed\n");
    const svalue *r = call_with(fun, ob, &v->item[i], extra);
    if (r) assign_svalue(&result->item[i], r);
  }
  result_over_args(num_arg);
}

// ---- Grouping ----

namespace {

// The groups of unique_array while they are built: each key (a counted copy of a
// function's result) and the indices of its members. The keys are released when the
// list goes, also when an error unwinds through it.
struct group_list {
  struct group {
    svalue key;
    std::vector<uint32_t> members;
  };
  std::vector<group> groups;
  // Groups by key, for the keys that can equal another (sameval): numbers by value,
  // strings by text, arrays, objects and mappings by record.
  std::unordered_map<std::string, size_t> index;

  ~group_list() {
    for (group &g : groups) free_svalue(&g.key);
  }

  static bool groupable(const svalue *v) {
    return v->type == T_NUMBER || v->type == T_STRING || v->type == T_ARRAY || v->type == T_OBJECT ||
           v->type == T_MAPPING;
  }

  static std::string index_key(const svalue *v) {
    std::string key(1, static_cast<char>(v->type));
    if (v->type == T_STRING) return key + v->u.string;
    if (v->type == T_NUMBER) return key + std::to_string(v->u.number);
    const void *record = v->type == T_ARRAY ? static_cast<const void *>(v->u.vec)
                         : v->type == T_OBJECT ? static_cast<const void *>(v->u.ob)
                                               : static_cast<const void *>(v->u.map);
    return key.append(reinterpret_cast<const char *>(&record), sizeof record);
  }

  void add(const svalue *key, uint32_t member) {
    if (groupable(key)) {
      auto [it, fresh] = index.try_emplace(index_key(key), groups.size());
      if (!fresh) {
        groups[it->second].members.push_back(member);
        return;
      }
    }
    groups.push_back({});
    assign_svalue_no_free(&groups.back().key, key);
    groups.back().members.push_back(member);
  }
};

} // namespace

// Groups the object elements by what fun returns in each, leaving out objects without
// the function and those whose result equals the skip value (0 when not given).
void f_unique_array(int num_arg, int) {
  svalue *args = sp - num_arg + 1;
  const char *fun = args[1].u.string;
  const svalue *skip = num_arg > 2 ? &args[2] : &const0;
  check_for_destr(args[0].u.vec);
  array *v = push_snapshot(args[0].u.vec);

  group_list list;
  for (uint32_t i = 0; i < v->size; i++) {
    const svalue *element = &v->item[i];
    if (element->type != T_OBJECT || !is_live(element->u.ob)) continue;
    const svalue *r = apply(fun, element->u.ob, 0);
    if (!r || (r->type == skip->type && sameval(r, skip))) continue;
    list.add(r, i);
  }
  array *result = push_new_array(allocate_array(static_cast<int>(list.groups.size())));
  for (size_t g = 0; g < list.groups.size(); g++) {
    const std::vector<uint32_t> &members = list.groups[g].members;
    array *group = allocate_array(static_cast<int>(members.size()));
    for (size_t k = 0; k < members.size(); k++) assign_svalue_no_free(&group->item[k], &v->item[members[k]]);
    result->item[g] = {T_ARRAY, 0, {.vec = group}};
  }
  result_over_args(num_arg + 1); // the arguments and the snapshot
}
