// Calls into objects by name: apply_low and its wrappers, the function cache, the
// workhorses of call_other and simulated efuns, shadows, and the caller bookkeeping
// behind previous_object() and this_player().
//
// Every call that enters an object from outside its own running code goes through
// apply_low: it honours shadows and the static and private modifiers, looks the name up
// through a 2048-entry cache (remembering misses too, so repeated applies of functions an
// object lacks stay cheap), pushes the frame and runs the function.
#pragma once

#include <cstdint>

#include "values/svalue.h"

struct object;
struct program;
struct function;
struct array;

// The origin the next function entry records as its caller_type (0: none, which reads
// as ORIGIN_DRIVER). call_other, simulated efuns and the call-out runner set it;
// apply_low consumes it.
extern uint16_t call_origin;

// Calls `fun` in `ob` with the num_arg values on top of the stack. True when a function
// ran: its result replaces the arguments. False: the arguments are popped, nothing pushed.
int apply_low(const char *fun, object *ob, int num_arg);
// The entry half of apply_low: when a function can run, pushes its frame, sets the
// registers and returns the address of its first instruction, for the caller to run
// (the evaluation machine runs a call_other's callee in its own loop). Otherwise the
// arguments are popped and the result is null.
const unsigned char *apply_enter(const char *fun, object *ob, int num_arg);

// apply_low, returning the result in `apply_ret_value` (valid until the next apply), or
// null when no function ran.
svalue *apply(const char *fun, object *ob, int num_arg);
extern svalue apply_ret_value;

// apply under a recovery point of its own: an error inside is reported with two warning
// lines on the error stream and gives null; the caller's stacks, registers and command
// giver are as before in every case. A destructed object is not called.
svalue *safe_apply(const char *fun, object *ob, int num_arg);

// Runs `func` (a record of `prog`, the current object's program) with no arguments and
// caller type ORIGIN_DRIVER, discarding its result. Only a declared function does nothing.
void call_function(program *prog, const function *func);

// Calls `fun` with the num_arg arguments on top of the stack in every live object of `v`;
// returns a new array of v's size holding each found function's result (0 elsewhere). The
// arguments are popped.
array *call_all_other(array *v, const char *fun, int num_arg);

// The name of the program defining `fun` in ob (following inheritance), or null when it
// does not exist, is only declared, or is static and ob is not the current object.
const char *function_exists(const char *fun, object *ob);
// True when ob's program defines `fun` (not only declares it) as static.
int is_static(const char *fun, object *ob);

// Checks that the current object may become a shadow of ob; raises the refusals that are
// errors, returns 0 when the master says no.
int validate_shadowing(object *ob);

// previous_object(n) for n >= 0 (0 is previous_ob itself); a missing or destructed object
// gives null.
object *previous_object_at(int n);

// The simul_efun object and the call of a simulated efun: the name and num_arg arguments
// on top of the stack give way to the result.
extern object *simul_efun_ob;
void call_simul_efun(int num_arg);

// The function cache's counters, never reset.
extern uint32_t apply_low_call_others;
extern uint32_t apply_low_cache_hits;
extern uint32_t apply_low_slots_used;
extern uint32_t apply_low_collisions;
constexpr int APPLY_CACHE_SIZE = 2048;
// Sends the cache report to the command giver.
void print_cache_stats();
// Empties the cache, releasing the names of remembered misses (at shutdown, and for
// tests that count allocations); the counters stay.
void clear_function_cache();
