// Call-outs.
//
// All pending call-outs form one list ordered by due time, kept as a delta list: each
// record holds the seconds between its predecessor's due time and its own (the first
// one: since `last_update`). Advancing time touches only the head, inserting walks until
// the remaining delay fits. Invariant: the due time of a record is last_update plus the
// sum of the deltas up to and including it; every removal adds the removed record's delta
// to its successor to keep that true for the records behind it.
//
// Records come in blocks of CHUNK_SIZE that are never returned; free records are chained
// through `next` on a free list.
#include "world/call_out.h"

#include <ctime>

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

struct call {
  int delta;
  char *function;        // shared string
  object *ob;            // counted reference
  svalue v;              // the first argument, or the number 0
  array *vs;             // the further arguments, or null
  call *next;
  object *command_giver; // counted reference, or null
};

constexpr int CHUNK_SIZE = 20;

struct call_chunk {
  call_chunk *next;
  call records[CHUNK_SIZE];
};

call_chunk *call_chunks; // every block ever allocated (kept reachable for leak checks)
call *call_list;         // pending, in due order
call *free_calls;
int num_call;            // records allocated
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

// Unlinks *link's record, keeping the due times of those behind it.
call *unlink_call(call **link) {
  call *cop = *link;
  *link = cop->next;
  if (cop->next) cop->next->delta += cop->delta;
  return cop;
}

int length_of_list() {
  int n = 0;
  for (call *cop = call_list; cop; cop = cop->next) n++;
  return n;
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
  // Before the first record whose delta is at least the remaining delay: a new call-out
  // runs before older ones due in the same second.
  call **link = &call_list;
  while (*link && (*link)->delta < delay) {
    delay -= (*link)->delta;
    link = &(*link)->next;
  }
  cop->delta = delay;
  cop->next = *link;
  if (*link) (*link)->delta -= delay;
  *link = cop;
}

void call_out() {
  if (!call_list) {
    last_update = current_time;
    return;
  }
  if (!last_update) last_update = current_time;
  object *saved_giver = command_giver;
  current_interactive = nullptr;
  call_list->delta -= static_cast<int>(current_time - last_update);
  last_update = current_time;
  while (call_list && call_list->delta <= 0) {
    // Overdue records pass their lateness on, so those behind keep their due times.
    call *cop = unlink_call(&call_list);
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

// The seconds until the first call-out of fun in ob is due, and where it is linked.
static call **find_call(object *ob, const char *fun, int *seconds) {
  // Function names are shared strings: a name never made shared has no call-out.
  const char *shared = findstring(fun);
  int sum = 0;
  for (call **link = &call_list; shared && *link; link = &(*link)->next) {
    sum += (*link)->delta;
    if ((*link)->ob == ob && (*link)->function == shared) {
      *seconds = sum;
      return link;
    }
  }
  return nullptr;
}

int remove_call_out(object *ob, const char *fun) {
  int seconds;
  call **link = find_call(ob, fun, &seconds);
  if (!link) return -1;
  free_call(unlink_call(link));
  return seconds;
}

int find_call_out(object *ob, const char *fun) {
  int seconds;
  return find_call(ob, fun, &seconds) ? seconds : -1;
}

void remove_all_call_out(object *ob) {
  for (call **link = &call_list; *link;) {
    if ((*link)->ob == ob || ((*link)->ob->flags & O_DESTRUCTED))
      free_call(unlink_call(link));
    else
      link = &(*link)->next;
  }
}

array *get_all_call_outs() {
  // Only the destructed: no object matches a null one.
  remove_all_call_out(nullptr);
  array *v = allocate_array(length_of_list());
  int sum = 0, i = 0;
  for (call *cop = call_list; cop; cop = cop->next, i++) {
    sum += cop->delta;
    array *entry = allocate_array(4);
    entry->item[0] = {T_OBJECT, 0, {.ob = cop->ob}};
    add_ref(cop->ob, "call_out_info");
    entry->item[1] = {T_STRING, STRING_SHARED, {.string = ref_string(cop->function)}};
    entry->item[2] = {T_NUMBER, 0, {.number = sum}};
    assign_svalue_no_free(&entry->item[3], &cop->v);
    v->item[i] = {T_ARRAY, 0, {.vec = entry}};
  }
  return v;
}

int print_call_out_usage(int verbose) {
  int bytes = num_call * static_cast<int>(sizeof(call));
  if (verbose == 1) {
    add_message("Call out information:\n");
    add_message("---------------------\n");
    add_message("Number of allocated call outs: %8d, %8d bytes\n", num_call, bytes);
    add_message("Current length: %d\n", length_of_list());
  } else if (verbose != -1) {
    add_message("call out:\t\t\t%8d %8d (current length %d)\n", num_call, bytes, length_of_list());
  }
  return bytes;
}
