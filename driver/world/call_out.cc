// Call-outs.
//
// All pending call-outs are kept in the order they run: by due time, and among those
// due in the same second the newest first. Each record holds its due time (the time of
// the last update plus its delay when it was made) and its request number, which
// together place it. Two treaps thread through the records:
//   BY_DUE     in running order: the first is the next to run; call_out_info walks it;
//   BY_OBJECT  by object, then function name, then running order: the first record of
//              an object and function is the one find_call_out and remove_call_out mean.
// A treap is a binary search tree that is also a heap on a pseudo-random priority per
// record, so that its depth stays logarithmic whatever order records come in; inserting,
// finding and removing a record cost O(log n). Before the first heart-beat pass there is
// no time of last update (0): delays then count from that pass, and the pass moves every
// pending due time forward by its time.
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

enum { BY_DUE, BY_OBJECT, TREES };

struct call {
  time_t due;            // last update + delay at the request
  uint64_t seq;          // request number: of two due together, the newer runs first
  uint32_t priority;     // the treaps' heap order
  char *function;        // shared string
  object *ob;            // counted reference
  svalue v;              // the first argument, or the number 0
  array *vs;             // the further arguments, or null
  call *next;            // the free list
  object *command_giver; // counted reference, or null
  call *left[TREES], *right[TREES];
};

constexpr int CHUNK_SIZE = 20;

struct call_chunk {
  call_chunk *next;
  call records[CHUNK_SIZE];
};

call_chunk *call_chunks; // every block ever allocated (kept reachable for leak checks)
call *roots[TREES];
call *free_calls;
int num_call;            // records allocated
int num_pending;
uint64_t num_requests;
time_t last_update;      // 0 until the first pass records a time

call *alloc_call() {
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
  call *cop = free_calls;
  free_calls = cop->next;
  return cop;
}

// Releases what the record holds and puts it on the free list.
void free_call(call *cop) {
  free_svalue(&cop->v);
  if (cop->vs) free_vector(cop->vs);
  free_string(cop->function);
  free_object(cop->ob, "free_call");
  if (cop->command_giver) free_object(cop->command_giver, "free_call");
  cop->next = free_calls;
  free_calls = cop;
}

// Order of a tree; records are never equal (request numbers differ).
bool runs_before(const call *a, const call *b) {
  return a->due != b->due ? a->due < b->due : a->seq > b->seq;
}

// Orders by object and function (pointer values: any fixed order serves), 0 when equal.
int compare_owner(const call *a, const object *ob, const char *fun) {
  auto x = reinterpret_cast<uintptr_t>(a->ob), y = reinterpret_cast<uintptr_t>(ob);
  if (x != y) return x < y ? -1 : 1;
  x = reinterpret_cast<uintptr_t>(a->function), y = reinterpret_cast<uintptr_t>(fun);
  return x != y ? (x < y ? -1 : 1) : 0;
}

bool before(int tree, const call *a, const call *b) {
  if (tree == BY_OBJECT) {
    int c = compare_owner(a, b->ob, b->function);
    if (c) return c < 0;
  }
  return runs_before(a, b);
}

// Splits subtree t into the records before `key` (*lo) and the others (*hi).
void split(int tree, call *t, const call *key, call **lo, call **hi) {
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

// Joins two subtrees whose records all come before, and after, one another.
call *join(int tree, call *a, call *b) {
  call *root, **link = &root;
  while (a && b) {
    if (a->priority > b->priority) {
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
call **toward(int tree, call *t, const call *cop) {
  return before(tree, cop, t) ? &t->left[tree] : &t->right[tree];
}

void insert(int tree, call *cop) {
  call **link = &roots[tree];
  while (*link && (*link)->priority > cop->priority) link = toward(tree, *link, cop);
  split(tree, *link, cop, &cop->left[tree], &cop->right[tree]);
  *link = cop;
}

void erase(int tree, call *cop) {
  call **link = &roots[tree];
  while (*link != cop) link = toward(tree, *link, cop);
  *link = join(tree, cop->left[tree], cop->right[tree]);
}

void link_call(call *cop) {
  for (int tree = 0; tree < TREES; tree++) insert(tree, cop);
  num_pending++;
}

void unlink_call(call *cop) {
  for (int tree = 0; tree < TREES; tree++) erase(tree, cop);
  num_pending--;
}

call *first_due() {
  call *cop = roots[BY_DUE];
  while (cop && cop->left[BY_DUE]) cop = cop->left[BY_DUE];
  return cop;
}

// The first pending call-out of fun in ob, or null.
call *find_call(object *ob, const char *fun) {
  // Function names are shared strings: a name never made shared has no call-out.
  const char *shared = findstring(fun);
  call *found = nullptr;
  for (call *t = shared ? roots[BY_OBJECT] : nullptr; t;) {
    int c = compare_owner(t, ob, shared);
    if (c == 0) found = t;
    t = c < 0 ? t->right[BY_OBJECT] : t->left[BY_OBJECT];
  }
  return found;
}

// Every pending record in running order.
void collect(call *t, std::vector<call *> &out) {
  for (; t; t = t->right[BY_DUE]) {
    collect(t->left[BY_DUE], out);
    out.push_back(t);
  }
}

std::vector<call *> pending_calls() {
  std::vector<call *> all;
  all.reserve(static_cast<size_t>(num_pending));
  collect(roots[BY_DUE], all);
  return all;
}

// A well-mixed number from a request number (the finaliser of SplitMix64).
uint32_t mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return static_cast<uint32_t>((x ^ (x >> 31)) >> 32);
}

// Whom the call runs for: the player who asked for it while that one is still there,
// else the object itself (the object a shadow ultimately shadows) when it is living.
object *call_out_command_giver(call *cop) {
  if (cop->command_giver && !(cop->command_giver->flags & O_DESTRUCTED)) return cop->command_giver;
  object *ob = cop->ob;
  while (ob->shadowing) ob = ob->shadowing;
  return (ob->flags & O_ENABLE_COMMANDS) ? ob : nullptr;
}

void run_call(call *cop) {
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
  call *cop = alloc_call();
  cop->function = make_shared_string(fun);
  cop->ob = ob;
  add_ref(ob, "call_out");
  cop->command_giver = command_giver;
  if (command_giver) add_ref(command_giver, "call_out");
  cop->v = const0;
  cop->vs = further;
  if (num_args > 0) assign_svalue_no_free(&cop->v, &args[0]);
  for (int i = 1; i < num_args; i++) assign_svalue_no_free(&further->item[i - 1], &args[i]);
  // Before every record due at the same time: a new call-out runs before older ones due
  // in the same second.
  cop->due = last_update + delay;
  cop->seq = ++num_requests;
  cop->priority = mix(cop->seq);
  link_call(cop);
}

void call_out() {
  if (!num_pending) {
    last_update = current_time;
    return;
  }
  if (!last_update) {
    // The delays of call-outs made before the first pass count from this one.
    for (call *cop : pending_calls()) cop->due += current_time;
  }
  object *saved_giver = command_giver;
  current_interactive = nullptr;
  last_update = current_time;
  for (call *cop; (cop = first_due()) && cop->due <= current_time;) {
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
  call *cop = find_call(ob, fun);
  if (!cop) return -1;
  int seconds = static_cast<int>(cop->due - last_update);
  unlink_call(cop);
  free_call(cop);
  return seconds;
}

int find_call_out(object *ob, const char *fun) {
  call *cop = find_call(ob, fun);
  return cop ? static_cast<int>(cop->due - last_update) : -1;
}

void remove_all_call_out(object *ob) {
  for (call *cop : pending_calls()) {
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
  for (call *cop : pending_calls()) {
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
  int bytes = num_call * static_cast<int>(sizeof(call));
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
