// Call-outs: functions called in an object after a delay, kept in one delta list.
#pragma once

#include "values/svalue.h"

struct object;

// Schedules fun in ob after `delay` seconds (at least 1) with the num_args values at
// `args` (copied; none when num_args is 0, and the function then gets the number 0).
// The current command giver is kept and becomes this_player() when it runs.
void new_call_out(object *ob, const char *fun, int delay, int num_args, const svalue *args);
// Runs the call-outs that are due (each heart-beat pass).
void call_out();
// Seconds until ob's first pending call-out of fun is due (0 or less when overdue), or
// -1 when there is none; remove_call_out also cancels it.
int remove_call_out(object *ob, const char *fun);
int find_call_out(object *ob, const char *fun);
// Cancels every call-out of ob and every call-out of a destructed object.
void remove_all_call_out(object *ob);
// ({ ({ object, function, seconds left, first argument }), ... }) in the order they are
// due, after dropping the call-outs of destructed objects.
array *get_all_call_outs();
// The usage report: prints it when verbose, returns the bytes held.
int print_call_out_usage(int verbose);
