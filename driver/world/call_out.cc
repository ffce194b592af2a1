// Call-outs.
//
// All pending call-outs are kept in the order they run: by due time, and among those
// due in the same second the newest first. Each record holds its due time (the time of
// the last update plus its delay when it was made) and its request number. Two indexes
// thread through the records:
//   Due groups: the records due in one second form a list, newest first (`next`,
//     `prev`). The first record of every group is a node of the due treap, ordered by
//     due time; the leftmost group runs next.
//   Owners: every object holds the root of a treap of its own call-outs (`call_outs`),
//     ordered by function name, then running order; find_call_out and remove_call_out
//     mean the first of the function's. Looking there touches the object, which the
//     caller has at hand, rather than a table as large as the world.
// A treap is a binary search tree that is also a heap on a pseudo-random priority per
// node, so that its depth stays logarithmic whatever order nodes come in. A request
// finds its group among the distinct due seconds pending and its place among its
// object's call-outs; a removal unlinks the record from its group (looking the group up
// only when the record was its first) and from its object's treap; a look-up descends
// the object's treap. Each costs O(log n) at worst and usually far less, and touches few
// records besides the object at hand: the costs do not grow with the call-outs pending
// in the world.
//
// Before the first heart-beat pass there is no time of last update (0): delays then
// count from that pass, which moves every pending due time forward by its time.
//
// Records come in blocks of CHUNK_SIZE that are never returned; free records are chained
// through `next` on a free list.
#include "world/call_out.h"

#include <ctime>
#include <vector>

#include "core/backend.h"
#include "core/debug.h"
#include "core/main.h"
#include "core/malloc.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/array.h"
#include "values/stralloc.h"
#include "world/object.h"

namespace {
enum { DUE, OWN, TREES }; // the due treap, an object's treap
}

// A call-out record (the object record points at the root of its owner's treap).
struct pending_call {
  time_t due;            // last update + delay at the request
  uint64_t seq;          // request number: of two due together, the newer runs first
  uint32_t priority[TREES];
  char *function;        // shared string
  object *ob;            // counted reference
  svalue v;              // the first argument, or the number 0
  array *vs;             // the further arguments, or null
  object *command_giver; // counted reference, or null
  pending_call *next;    // the free list; in a due group: the next to run
  pending_call *prev;    // in a due group: the one before, null for the first
  pending_call *left[TREES], *right[TREES];
};

namespace {

constexpr int CHUNK_SIZE = 20;

struct call_chunk {
  call_chunk *next;
  pending_call records[CHUNK_SIZE];
};

call_chunk *call_chunks; // every block ever allocated (kept reachable for leak checks)
pending_call *free_calls;
int num_call;            // records allocated
int num_pending;
uint64_t num_requests;
time_t last_update;      // 0 until the first pass records a time

pending_call *due_root;

pending_call *alloc_call() {
  if (!free_calls) {
    auto *chunk = static_cast<call_chunk *>(xalloc(sizeof(call_chunk)));
    chunk->next = call_chunks;
    call_chunks = chunk;
    for (int i = 0; i < CHUNK_SIZE; i++) {
      chunk->records[i].next = free_calls;
      free_calls = &chunk->records[i];
    }
    num_call += CHUNK_SIZE;
  }
  pending_call *cop = free_calls;
  free_calls = cop->next;
  return cop;
}

// Releases what the record holds and puts it on the free list.
void free_call(pending_call *cop) {
  free_svalue(&cop->v);
  if (cop->vs) free_vector(cop->vs);
  free_string(cop->function);
  free_object(cop->ob, "free_call");
  if (cop->command_giver) free_object(cop->command_giver, "free_call");
  cop->next = free_calls;
  free_calls = cop;
}

// A well-mixed number (the finaliser of SplitMix64).
uint32_t mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return static_cast<uint32_t>((x ^ (x >> 31)) >> 32);
}

// Function names by their shared strings' addresses (any fixed order serves).
bool name_before(const char *a, const char *b) {
  return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

// The order of a treap: due groups by due time (one node per second); an object's
// records by function name, then in running order (request numbers differ, so no two
// are equal).
bool before(int tree, const pending_call *a, const pending_call *b) {
  if (tree == OWN && a->function != b->function) return name_before(a->function, b->function);
  if (a->due != b->due || tree == DUE) return a->due < b->due;
  return a->seq > b->seq;
}

// Splits subtree t into the nodes before `key` (*lo) and the others (*hi).
void split(int tree, pending_call *t, const pending_call *key, pending_call **lo,
           pending_call **hi) {
  while (t) {
    if (before(tree, t, key)) {
      *lo = t;
      lo = &t->right[tree];
      t = t->right[tree];
    } else {
      *hi = t;
      hi = &t->left[tree];
      t = t->left[tree];
    }
  }
  *lo = *hi = nullptr;
}

// Joins two subtrees whose nodes all come before, and after, one another.
pending_call *join(int tree, pending_call *a, pending_call *b) {
  pending_call *root, **link = &root;
  while (a && b) {
    if (a->priority[tree] > b->priority[tree]) {
      *link = a;
      link = &a->right[tree];
      a = a->right[tree];
    } else {
      *link = b;
      link = &b->left[tree];
      b = b->left[tree];
    }
  }
  *link = a ? a : b;
  return root;
}

// The child link of t on cop's side.
pending_call **toward(int tree, pending_call *t, const pending_call *cop) {
  return before(tree, cop, t) ? &t->left[tree] : &t->right[tree];
}

void insert(int tree, pending_call **root, pending_call *cop) {
  pending_call **link = root;
  while (*link && (*link)->priority[tree] > cop->priority[tree]) link = toward(tree, *link, cop);
  split(tree, *link, cop, &cop->left[tree], &cop->right[tree]);
  *link = cop;
}

void erase(int tree, pending_call **root, pending_call *cop) {
  pending_call **link = root;
  while (*link != cop) link = toward(tree, *link, cop);
  *link = join(tree, cop->left[tree], cop->right[tree]);
}

pending_call *leftmost(int tree, pending_call *t) {
  while (t && t->left[tree]) t = t->left[tree];
  return t;
}

// The link of the due treap that holds the group due at `due`, or where it would go.
pending_call **group_link(time_t due) {
  pending_call **link = &due_root;
  while (*link && (*link)->due != due)
    link = due < (*link)->due ? &(*link)->left[DUE] : &(*link)->right[DUE];
  return link;
}

// `to` becomes the node of the due treap that `from` was, at *link.
void take_group(pending_call **link, pending_call *to, const pending_call *from) {
  to->left[DUE] = from->left[DUE];
  to->right[DUE] = from->right[DUE];
  to->priority[DUE] = from->priority[DUE];
  *link = to;
}

// At the front of its due group.
void link_due(pending_call *cop) {
  pending_call **link = group_link(cop->due);
  pending_call *first = *link;
  cop->prev = nullptr;
  cop->next = first;
  if (first) {
    first->prev = cop;
    take_group(link, cop, first);
  } else {
    insert(DUE, &due_root, cop);
  }
}

void unlink_due(pending_call *cop) {
  if (cop->next) cop->next->prev = cop->prev;
  if (cop->prev) {
    cop->prev->next = cop->next;
    return;
  }
  // The first of its group: the next one takes its place, or the group goes.
  pending_call **link = group_link(cop->due);
  if (cop->next)
    take_group(link, cop->next, cop);
  else
    *link = join(DUE, cop->left[DUE], cop->right[DUE]);
}

void link_call(pending_call *cop) {
  link_due(cop);
  insert(OWN, &cop->ob->call_outs, cop);
  num_pending++;
}

void unlink_call(pending_call *cop) {
  unlink_due(cop);
  erase(OWN, &cop->ob->call_outs, cop);
  num_pending--;
}

// The first pending call-out of fun in ob, or null.
pending_call *find_call(object *ob, const char *fun) {
  // Function names are shared strings: a name never made shared has no call-out.
  const char *shared = findstring(fun);
  pending_call *found = nullptr;
  for (pending_call *t = shared ? ob->call_outs : nullptr; t;) {
    if (t->function == shared) found = t;
    t = t->function == shared || name_before(shared, t->function) ? t->left[OWN] : t->right[OWN];
  }
  return found;
}

// Every pending record in running order: the groups in due order, each newest first.
void collect(pending_call *group, std::vector<pending_call *> &out) {
  for (; group; group = group->right[DUE]) {
    collect(group->left[DUE], out);
    for (pending_call *cop = group; cop; cop = cop->next) out.push_back(cop);
  }
}

std::vector<pending_call *> pending_calls() {
  std::vector<pending_call *> all;
  all.reserve(static_cast<size_t>(num_pending));
  collect(due_root, all);
  return all;
}

// Whom the call runs for: the player who asked for it while that one is still there,
// else the object itself (the object a shadow ultimately shadows) when it is living.
object *call_out_command_giver(pending_call *cop) {
  if (cop->command_giver && !(cop->command_giver->flags & O_DESTRUCTED)) return cop->command_giver;
  object *ob = cop->ob;
  while (ob->shadowing) ob = ob->shadowing;
  return (ob->flags & O_ENABLE_COMMANDS) ? ob : nullptr;
}

void run_call(pending_call *cop) {
  command_giver = call_out_command_giver(cop);
  int num_arg = 1;
  if (cop->v.type == T_OBJECT && (cop->v.u.ob->flags & O_DESTRUCTED))
    push_number(0);
  else
    push_svalue(&cop->v);
  if (cop->vs) {
    check_for_destr(cop->vs);
    check_stack_room(static_cast<int>(cop->vs->size));
    for (uint32_t i = 0; i < cop->vs->size; i++) push_svalue(&cop->vs->item[i]);
    num_arg += static_cast<int>(cop->vs->size);
  }
  object *saved_current = current_object;
  current_object = cop->ob;
  call_origin = ORIGIN_CALL_OUT;
  apply(cop->function, cop->ob, num_arg); // a missing function is no error
  current_object = saved_current;
}

} // namespace

void new_call_out(object *ob, const char *fun, int delay, int num_args, const svalue *args) {
  if (delay <= 0) delay = 1;
  // The only step that can raise comes first, before the record takes any reference.
  array *further = num_args > 1 ? allocate_array(num_args - 1) : nullptr;
  pending_call *cop = alloc_call();
  cop->function = make_shared_string(fun);
  cop->ob = ob;
  add_ref(ob, "call_out");
  cop->command_giver = command_giver;
  if (command_giver) add_ref(command_giver, "call_out");
  cop->v = const0;
  cop->vs = further;
  if (num_args > 0) assign_svalue_no_free(&cop->v, &args[0]);
  for (int i = 1; i < num_args; i++) assign_svalue_no_free(&further->item[i - 1], &args[i]);
  // At the front of its due group: a new call-out runs before older ones due in the
  // same second.
  cop->due = last_update + delay;
  cop->seq = ++num_requests;
  cop->priority[DUE] = cop->priority[OWN] = mix(cop->seq);
  link_call(cop);
}

void call_out() {
  if (!num_pending) {
    last_update = current_time;
    return;
  }
  if (!last_update) {
    // The delays of call-outs made before the first pass count from this one.
    for (pending_call *cop : pending_calls()) cop->due += current_time;
  }
  object *saved_giver = command_giver;
  current_interactive = nullptr;
  last_update = current_time;
  for (pending_call *cop; (cop = leftmost(DUE, due_root)) && cop->due <= current_time;) {
    unlink_call(cop);
    if (!(cop->ob->flags & O_DESTRUCTED)) {
      error_recovery_point point;
      try {
        new_evaluation_budget();
        run_call(cop);
      } catch (const vesk_error &) {
        point.recover();
        clear_state();
        debug_message("Error in call out.\n");
      }
    }
    free_call(cop);
  }
  command_giver = saved_giver;
}

int remove_call_out(object *ob, const char *fun) {
  pending_call *cop = find_call(ob, fun);
  if (!cop) return -1;
  int seconds = static_cast<int>(cop->due - last_update);
  unlink_call(cop);
  free_call(cop);
  return seconds;
}

int find_call_out(object *ob, const char *fun) {
  pending_call *cop = find_call(ob, fun);
  return cop ? static_cast<int>(cop->due - last_update) : -1;
}

void remove_all_call_out(object *ob) {
  for (pending_call *cop : pending_calls()) {
    if (cop->ob == ob || (cop->ob->flags & O_DESTRUCTED)) {
      unlink_call(cop);
      free_call(cop);
    }
  }
}

array *get_all_call_outs() {
  // Only the destructed: no object matches a null one.
  remove_all_call_out(nullptr);
  array *v = allocate_array(num_pending);
  int i = 0;
  for (pending_call *cop : pending_calls()) {
    array *entry = allocate_array(4);
    entry->item[0] = {T_OBJECT, 0, {.ob = cop->ob}};
    add_ref(cop->ob, "call_out_info");
    entry->item[1] = {T_STRING, STRING_SHARED, {.string = ref_string(cop->function)}};
    entry->item[2] = {T_NUMBER, 0, {.number = static_cast<int>(cop->due - last_update)}};
    assign_svalue_no_free(&entry->item[3], &cop->v);
    v->item[i++] = {T_ARRAY, 0, {.vec = entry}};
  }
  return v;
}

int print_call_out_usage(int verbose) {
  int bytes = num_call * static_cast<int>(sizeof(pending_call));
  if (verbose == 1) {
    add_message("Call out information:\n");
    add_message("---------------------\n");
    add_message("Number of allocated call outs: %8d, %8d bytes\n", num_call, bytes);
    add_message("Current length: %d\n", num_pending);
  } else if (verbose != -1) {
    add_message("call out:\t\t\t%8d %8d (current length %d)\n", num_call, bytes, num_pending);
  }
  return bytes;
}
