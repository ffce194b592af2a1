// Calls into objects by name, the function cache and shadows.
#include "interpreter/calls.h"

#include <cstdio>
#include <cstring>

#include "compiler/functab_tree.h"
#include "compiler/program.h"
#include "core/main.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/array.h"
#include "values/stralloc.h"
#include "world/master.h"
#include "world/object.h"
#include "world/swap.h"

uint16_t call_origin;
svalue apply_ret_value;
object *simul_efun_ob;

uint32_t apply_low_call_others;
uint32_t apply_low_cache_hits;
uint32_t apply_low_slots_used;
uint32_t apply_low_collisions;

// One entry of the function cache. A program id names one compiled program for the whole
// run, so an entry can only ever match the program it was made for; entries are replaced
// on collision and never invalidated otherwise.
struct cache_entry {
  uint32_t id;                   // program id at look-up time; 0: empty
  const char *name;              // found: the program's own name; miss: a private copy
  const function *func;          // the record in the object's program
  const function *resolved;      // the record whose code runs (inheritance followed)
  program *code_prog;            // the program holding that code; null for a miss
  program *object_prog;          // the object's program at look-up time
  int function_index_offset;
  int variable_index_offset;
};

static cache_entry cache[APPLY_CACHE_SIZE];

// The slot of a look-up: the identity of the name text mixed with the program id. Callers
// passing shared strings hit the same slot every time; a hit is always confirmed by the
// id and a full comparison of the name.
static cache_entry *cache_slot(const char *name, const program *prog) {
  uintptr_t identity = reinterpret_cast<uintptr_t>(name);
  return &cache[(identity ^ prog->id_number ^ (identity >> 11)) & (APPLY_CACHE_SIZE - 1)];
}

static bool entry_matches(const cache_entry *e, const char *name, const program *prog) {
  return e->id == prog->id_number && (!e->code_prog || e->object_prog == prog) &&
         (e->name == name || strcmp(e->name, name) == 0);
}

// Looks `name` up in prog and records the outcome in e. A function that exists, is
// defined and is not private is recorded as found even when it is static: whether the
// caller may see it is decided at every call, so a refused outside call cannot hide the
// function from the object itself later.
static void fill_entry(cache_entry *e, const char *name, program *prog) {
  if (e->id && !e->code_prog) xfree(const_cast<char *>(e->name));
  if (e->id)
    apply_low_collisions++;
  else
    apply_low_slots_used++;
  e->id = 0;
  const char *shared = findstring(name);
  int index = shared ? lookup_function(prog->functions, prog->function_root, shared) : -1;
  if (index >= 0) {
    const function *f = &prog->functions[index];
    resolved_function r = resolve_function(prog, index);
    if (!(f->type & MOD_PRIVATE) && !(f->flags & FUNC_UNDEFINED) && !(r.func->flags & FUNC_UNDEFINED)) {
      *e = {prog->id_number,         f->name, f, r.func, r.prog, prog, r.function_index_offset,
            r.variable_index_offset};
      return;
    }
  }
  size_t n = strlen(name);
  char *copy = static_cast<char *>(xalloc(n + 1));
  memcpy(copy, name, n + 1);
  *e = {prog->id_number, copy, nullptr, nullptr, nullptr, prog, 0, 0};
}

void clear_function_cache() {
  for (cache_entry &e : cache) {
    if (e.id && !e.code_prog) xfree(const_cast<char *>(e.name));
    e = {};
  }
}

// Enters the function of a found entry with the num_arg arguments on the stack: pushes its
// frame and sets the registers. Returns the address of its first instruction.
static const unsigned char *enter_function(const cache_entry *e, object *ob, int num_arg, uint16_t origin) {
  push_control_stack(e->resolved);
  csp->num_local_variables = num_arg;
  caller_type = origin;
  current_prog = e->code_prog;
  function_index_offset = e->function_index_offset;
  variable_index_offset = e->variable_index_offset;
  setup_frame_locals(e->resolved);
  previous_ob = current_object;
  current_object = ob;
  return reinterpret_cast<const unsigned char *>(current_prog->program) + e->resolved->offset;
}

int apply_low(const char *fun, object *ob, int num_arg) {
  const unsigned char *start = apply_enter(fun, ob, num_arg);
  if (!start) return 0;
  eval_instruction(start);
  return 1;
}

const unsigned char *apply_enter(const char *fun, object *ob, int num_arg) {
  uint16_t origin = call_origin ? call_origin : static_cast<uint16_t>(ORIGIN_DRIVER);
  call_origin = 0;
  ob->time_of_ref = current_time;
  ob->flags &= static_cast<uint16_t>(~O_RESET_STATE);
  if (num_error > 0) {
    pop_n_elems(num_arg);
    return nullptr;
  }
  if (fun[0] == ':') error("Illegal function call\n");
  // Calls from outside reach the outermost shadow; a shadow calling the object it shadows
  // reaches that object.
  while (ob->shadowed && ob->shadowed != current_object) ob = ob->shadowed;
  for (;;) {
    if (ob->flags & O_SWAPPED) load_ob_from_swap(ob);
    apply_low_call_others++;
    program *prog = ob->prog;
    cache_entry *e = cache_slot(fun, prog);
    if (entry_matches(e, fun, prog))
      apply_low_cache_hits++;
    else
      fill_entry(e, fun, prog);
    if (e->code_prog && (!(e->func->type & MOD_STATIC) || current_object == ob))
      return enter_function(e, ob, num_arg, origin);
    if (!ob->shadowing) break;
    ob = ob->shadowing;
  }
  pop_n_elems(num_arg);
  return nullptr;
}

svalue *apply(const char *fun, object *ob, int num_arg) {
  free_svalue(&apply_ret_value);
  apply_ret_value = const0;
  if (!apply_low(fun, ob, num_arg)) return nullptr;
  // An efun of the function that ran may have made an apply of its own (the line editor
  // asks the master while a destruct ends a connection): its result goes now.
  free_svalue(&apply_ret_value);
  apply_ret_value = *sp--; // moved: the copy and the pop in one
  return &apply_ret_value;
}

svalue *safe_apply(const char *fun, object *ob, int num_arg) {
  if (ob->flags & O_DESTRUCTED) {
    pop_n_elems(num_arg);
    return nullptr;
  }
  object *giver = command_giver;
  error_recovery_point point(num_arg);
  try {
    svalue *result = apply(fun, ob, num_arg);
    command_giver = giver;
    return result;
  } catch (const vesk_error &) {
    point.recover();
    fprintf(stderr, "Warning: Error in the '%s' function in '%s'\n", fun, ob->name);
    fprintf(stderr, "The driver may function improperly if this problem is not fixed.\n");
    return nullptr;
  }
}

void call_function(program *prog, const function *func) {
  if (func->flags & FUNC_UNDEFINED) return;
  push_control_stack(func);
  caller_type = ORIGIN_DRIVER;
  csp->num_local_variables = 0;
  current_prog = prog;
  func = setup_new_frame(func);
  if (func->flags & FUNC_UNDEFINED) {
    pop_control_stack();
    return;
  }
  csp->func = func;
  previous_ob = current_object;
  eval_instruction(reinterpret_cast<const unsigned char *>(current_prog->program) + func->offset);
  pop_stack();
}

array *call_all_other(array *v, const char *fun, int num_arg) {
  svalue *args = sp - num_arg + 1;
  // The result waits on the stack above the arguments, so an error releases it.
  check_stack_room(1 + num_arg);
  *++sp = {T_ARRAY, 0, {.vec = allocate_array(static_cast<int>(v->size))}};
  svalue *result = sp;
  for (uint32_t i = 0; i < v->size; i++) {
    const svalue *e = &v->item[i];
    if (e->type != T_OBJECT || (e->u.ob->flags & O_DESTRUCTED)) continue;
    object *ob = e->u.ob;
    check_stack_room(num_arg);
    for (int j = 0; j < num_arg; j++) assign_svalue_no_free(++sp, &args[j]);
    if (apply_low(fun, ob, num_arg)) {
      svalue *slot = &result->u.vec->item[i];
      free_svalue(slot);
      *slot = *sp--; // moved
    }
  }
  array *r = (sp--)->u.vec;
  pop_n_elems(num_arg);
  return r;
}

const char *function_exists(const char *fun, object *ob) {
  const char *shared = findstring(fun);
  if (!shared) return nullptr;
  if (ob->flags & O_SWAPPED) load_ob_from_swap(ob);
  program *prog = ob->prog;
  int index = lookup_function(prog->functions, prog->function_root, shared);
  if (index < 0) return nullptr;
  const function *f = &prog->functions[index];
  if ((f->type & MOD_STATIC) && current_object != ob) return nullptr;
  resolved_function r = resolve_function(prog, index);
  if ((f->flags & FUNC_UNDEFINED) || (r.func->flags & FUNC_UNDEFINED)) return nullptr;
  return r.prog->name;
}

int is_static(const char *fun, object *ob) {
  const char *shared = findstring(fun);
  if (!shared) return 0;
  if (ob->flags & O_SWAPPED) load_ob_from_swap(ob);
  program *prog = ob->prog;
  int index = lookup_function(prog->functions, prog->function_root, shared);
  if (index < 0) return 0;
  const function *f = &prog->functions[index];
  return !(f->flags & FUNC_UNDEFINED) && (f->type & MOD_STATIC);
}

// A function both programs define, declared nomask in the victim's: none may be shadowed.
static void check_nomask(program *shadow, program *victim) {
  program *walked = shadow->num_functions <= victim->num_functions ? shadow : victim;
  program *other = walked == shadow ? victim : shadow;
  for (int i = 0; i < walked->num_functions; i++) {
    const function *f = &walked->functions[i];
    if (f->flags & FUNC_UNDEFINED) continue;
    int j = lookup_function(other->functions, other->function_root, f->name);
    if (j < 0) continue;
    const function *g = &other->functions[j];
    if (g->flags & FUNC_UNDEFINED) continue;
    const function *in_victim = walked == victim ? f : g;
    if (in_victim->type & MOD_NOMASK) error("Illegal to shadow 'nomask' function \"%s\".\n", f->name);
  }
}

int validate_shadowing(object *ob) {
  object *shadow = current_object;
  if (shadow->shadowing) error("shadow: Already shadowing.\n");
  if (shadow->shadowed) error("shadow: Can't shadow when shadowed.\n");
  if (shadow->super) error("shadow: The shadow must not reside inside another object.\n");
  if (ob == master_ob) error("shadow: cannot shadow the master object.\n");
  if (ob->shadowing) error("shadow: Can't shadow a shadow.\n");
  if (ob->flags & O_SWAPPED) load_ob_from_swap(ob);
  check_nomask(shadow->prog, ob->prog);
  push_object(ob);
  svalue *answer = apply_master_ob("valid_shadow", 1);
  if (ob->flags & O_DESTRUCTED) return 0;
  return answer && !(answer->type == T_NUMBER && answer->u.number == 0);
}

object *previous_object_at(int n) {
  object *ob = nullptr;
  if (n == 0) {
    ob = previous_ob;
  } else if (n < MAX_TRACE) {
    for (const control_frame *p = csp; p > control_stack_area; p--) {
      if (p->extern_call && --n == 0) {
        ob = p->prev_ob;
        break;
      }
    }
  }
  return ob && !(ob->flags & O_DESTRUCTED) ? ob : nullptr;
}

void call_simul_efun(int num_arg) {
  svalue *name = sp - num_arg + 1;
  if (current_object && (current_object->flags & O_DESTRUCTED)) {
    pop_n_elems(num_arg);
    push_undefined();
    return;
  }
  if (!simul_efun_ob || (simul_efun_ob->flags & O_DESTRUCTED)) {
    simul_efun_ob = find_object(get_config_str(CFG_SIMUL_EFUN_FILE));
    if (!simul_efun_ob) error("No simul_efun object for simul_efun\n");
  }
  call_origin = ORIGIN_SIMUL_EFUN;
  if (!apply_low(name->u.string, simul_efun_ob, num_arg - 1))
    error("%s is no longer a simul_efun.\n", name->u.string);
  // [name, result]: the result takes the name's place.
  free_svalue(name);
  *name = *sp--;
}

void print_cache_stats() {
  auto percent = [](double part, double whole) { return whole > 0 ? part * 100 / whole : 0.0; };
  add_message("Function cache information\n");
  add_message("-------------------------------\n");
  add_message("%% cache hits:    %10.2f\n", percent(apply_low_cache_hits, apply_low_call_others));
  add_message("call_others:     %10lu\n", static_cast<unsigned long>(apply_low_call_others));
  add_message("cache hits:      %10lu\n", static_cast<unsigned long>(apply_low_cache_hits));
  add_message("cache size:      %10lu\n", static_cast<unsigned long>(APPLY_CACHE_SIZE));
  add_message("slots used:      %10lu\n", static_cast<unsigned long>(apply_low_slots_used));
  add_message("%% slots used:    %10.2f\n", percent(apply_low_slots_used, APPLY_CACHE_SIZE));
  add_message("collisions:      %10lu\n", static_cast<unsigned long>(apply_low_collisions));
  add_message("%% collisions:    %10.2f\n", percent(apply_low_collisions, apply_low_call_others));
}
