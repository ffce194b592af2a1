// The evaluation machine's registers and value stack.
#pragma once

#include "values/svalue.h"

struct program;
struct object;

constexpr int EVALUATOR_STACK_SIZE = 1000;

// The value stack; `sp` points at the topmost occupied slot, or at the guard slot just
// below the first one when the stack is empty.
extern svalue value_stack_area[EVALUATOR_STACK_SIZE + 1];
inline svalue *const start_of_stack = value_stack_area + 1;
extern svalue *sp;
inline svalue *end_of_stack() { return start_of_stack + EVALUATOR_STACK_SIZE - 1; }

extern object *current_object;
extern object *command_giver;
extern object *current_interactive;
extern object *previous_ob;
extern program *current_prog;

// Raises "stack overflow\n" unless n more values fit on the value stack.
void check_stack_room(int n);

// Empties the value stack.
void reset_machine();
