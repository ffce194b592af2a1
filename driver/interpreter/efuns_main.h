// The efun table and the efuns of calls, callers and control.
//
// Instructions 84 and up are efuns. The machine reads the argument count, tests the
// types of the first two arguments against the instruction table's masks and calls
// efun_table[instruction - FIRST_EFUN](num_arg, instruction). An efun replaces its
// arguments on the value stack by exactly one value.
#pragma once

#include <array>

#include "compiler/instrs.h"
#include "values/svalue.h"

using efun_func = void (*)(int num_arg, int instruction);
constexpr int NUM_EFUNS = LAST_EFUN - FIRST_EFUN + 1;
// Every efun not yet in the driver raises "<name>: not available yet\n".
extern std::array<efun_func, NUM_EFUNS> efun_table;

// "Bad argument %d to %s()\n".
[[noreturn]] void bad_arg(int arg, int instruction);
// "Bad argument %d to %s()\nExpected: <types> Got: <value>.\n".
[[noreturn]] void bad_argument(const svalue *value, int expected_mask, int arg, int instruction);

// Efun results: each replaces the top num_arg values (the arguments) by the result.
void put_number(int num_arg, int32_t n);
// The object, or 0 when it is missing or destructed.
void put_object(int num_arg, object *ob);
// An array whose only reference was its creator's (the stack takes it over), or 0.
void put_array(int num_arg, array *v);
// A new heap string (the stack takes it over), or 0.
void put_malloced_string(int num_arg, char *text);

void f_simul_efun(int num_arg, int instruction);
void f_call_other(int num_arg, int instruction);
void f_this_object(int num_arg, int instruction);
void f_this_player(int num_arg, int instruction);
void f_previous_object(int num_arg, int instruction);
void f_origin(int num_arg, int instruction);
void f_function_exists(int num_arg, int instruction);
void f_shadow(int num_arg, int instruction);
void f_query_shadowing(int num_arg, int instruction);
void f_throw(int num_arg, int instruction);
void f_error(int num_arg, int instruction);
void f_set_eval_limit(int num_arg, int instruction);
void f_cache_stats(int num_arg, int instruction);
void f_sizeof(int num_arg, int instruction);
