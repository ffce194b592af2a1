// The evaluation machine: a stack machine with a value stack of svalues and a control
// stack of call frames, running the bytecode of programs.
//
// One evaluation is started by eval_instruction at a code address and runs until a
// `return` or `end_catch` pops the frame that started it (an "extern" frame). Calls
// between functions of one object stay inside the same loop; calls into other objects,
// applies from the driver and catch bodies nest further evaluations on the same stacks.
// Every instruction costs one unit of the evaluation budget `eval_cost`.
//
// All of this state is global: the driver has one thread and one evaluation at a time.
#pragma once

#include <cstdint>

#include "compiler/program.h"
#include "interpreter/eoperators.h"
#include "interpreter/predecode.h"
#include "values/svalue.h"

struct object;

constexpr int EVALUATOR_STACK_SIZE = 1000;
constexpr int MAX_TRACE = 30; // control frames
// Entries of the break-address stack. Each entry of a function needs one of its local
// slots per four open switches, so the value stack bounds the total.
constexpr int BREAK_STACK_SIZE = 4 * EVALUATOR_STACK_SIZE;

// How the running function was entered (origin()).
enum : uint16_t {
  ORIGIN_DRIVER = 1,
  ORIGIN_LOCAL = 2,
  ORIGIN_CALL_OTHER = 4,
  ORIGIN_SIMUL_EFUN = 8,
  ORIGIN_CALL_OUT = 16,
};

// How a frame was entered. 0: a call inside the object (`call`), which returns into the
// same loop. EXTERN_CALL: from outside the loop (an apply, a catch body): its return or
// end_catch leaves eval_instruction. EXTERN_CALL_OTHER: a call_other that the loop runs
// itself: its return puts the result in place of the target and the function name.
// Both extern kinds count as entries from outside (previous_object(n)).
enum : int32_t { EXTERN_CALL = 1, EXTERN_CALL_OTHER = 2 };

// One call frame: the caller's registers, saved when the frame is pushed and written
// back when it is popped (except num_local_variables and extern_call, which describe the
// new frame).
struct control_frame {
  object *ob;                       // current_object of the caller
  object *prev_ob;                  // previous_ob of the caller
  program *prog;                    // current_prog of the caller
  int32_t num_local_variables;      // arguments plus locals of the new frame
  const unsigned char *pc;          // where the caller continues
  svalue *fp;                       // fp of the caller
  int32_t extern_call;              // EXTERN_CALL, EXTERN_CALL_OTHER or 0
  const function *func;             // the function run in the new frame; null for a catch
  int32_t function_index_offset;
  int32_t variable_index_offset;
  uint16_t *break_sp;
  uint16_t caller_type;
};

// The value stack; `sp` points at the topmost occupied slot, or at the guard slot just
// below the first one when the stack is empty.
extern svalue value_stack_area[EVALUATOR_STACK_SIZE + 1];
inline svalue *const start_of_stack = value_stack_area + 1;
extern svalue *sp;
inline svalue *end_of_stack() { return start_of_stack + EVALUATOR_STACK_SIZE - 1; }

// The control stack, laid out the same way: `csp` is the guard entry when it is empty.
extern control_frame control_stack_area[MAX_TRACE + 1];
inline control_frame *const control_stack = control_stack_area + 1;
extern control_frame *csp;

// The break-address stack: 16-bit code offsets pushed by `switch`. A function starts
// with an empty one above its caller's entries; frames save and restore its top.
extern uint16_t break_stack_area[BREAK_STACK_SIZE + 1];
extern uint16_t *break_sp;

// The registers.
extern const unsigned char *pc; // next code byte (the running instruction, between steps)
extern svalue *fp;              // first argument of the running function
extern program *current_prog;
extern object *current_object;
extern object *previous_ob;
extern object *command_giver;
extern object *current_interactive;
extern uint16_t caller_type;
extern int function_index_offset;
extern int variable_index_offset;

// The evaluation budget. It is refilled (and the two limit flags cleared) only where the
// driver starts a new piece of work (new_evaluation_budget) and when an error reaches the
// outermost recovery point, so a program that catches a limit error cannot buy itself a
// fresh budget by making a call.
extern int eval_cost;
extern int max_eval_error; // the budget ran out in this piece of work
extern int too_deep_error; // the control stack overflowed in this piece of work
void new_evaluation_budget();
// The budget has run out (eval_cost is what was left): "Too long evaluation", for the
// loop and for the driver's own long-running work that charges the budget.
[[noreturn]] void eval_cost_exhausted();

// What `push_indexed_lvalue` points at when the stack held the subject's only reference:
// an assignment through it then has no lasting effect.
extern svalue global_lvalue_temp;

// Raises "stack overflow\n" unless n more values fit on the value stack.
void check_stack_room(int n);
[[noreturn]] void stack_overflow();

// Runs code from `start` until a return or end_catch pops the frame on top of the control
// stack, which the caller has pushed.
void eval_instruction(const unsigned char *start);

// Raises "Too deep recursion.\n" (the control stack is full).
[[noreturn]] void too_deep_recursion();

// Saves the registers into a new frame recording `func` (null for a catch); the 31st
// frame raises "Too deep recursion.\n". Inline: every call into an object pushes one.
inline void push_control_stack(const function *func) {
  if (csp == control_stack + MAX_TRACE - 1) too_deep_recursion();
  *++csp = {current_object, previous_ob, current_prog, 0, pc, fp, 0, func,
            function_index_offset, variable_index_offset, break_sp, caller_type};
}
void pop_control_stack();

// Enters `func`, a function record of current_prog: follows inheritance (setting
// current_prog and the index offsets), drops surplus arguments, fills missing arguments
// and the locals with null, and sets fp. Returns the record whose code runs.
const function *setup_new_frame(const function *func);
// The value-stack room that `func`, a record of current_prog, needs above its locals.
// Every frame that starts running a function asks this first, whatever made the call
// (a call inside the object, call_other, a function value, an apply from the driver, a
// call-out, a heart beat), and nothing runs a program's code before some function of it
// has been entered: so the program's pre-decoded form is made here when it has none, at
// the first call into it since it was compiled, loaded or read back from the swap file.
inline int stack_need_of(const function *func) {
  if (!current_prog->stack_needs) predecode_program(current_prog);
  return current_prog->stack_needs[func - current_prog->functions];
}

// The argument and local part of setup_new_frame alone, for callers that resolved the
// function already (the function cache). `func` is a record of current_prog; the stack's
// room is checked for its locals and for the greatest depth of its code at once.
inline void setup_frame_locals(const function *func) {
  int n = csp->num_local_variables;
  for (; n > func->num_arg; n--) release(sp--);
  int total = func->num_arg + func->num_local;
  if (end_of_stack() - sp < total - n + stack_need_of(func)) stack_overflow();
  for (; n < total; n++) *++sp = const0n;
  csp->num_local_variables = n;
  fp = sp - n + 1;
}

// Empties the control stack and releases every value on the value stack. `first` (at
// start-up) only marks the stacks empty.
void reset_machine(int first = 0);

// Every value on the stack that refers to ob becomes number 0 (ob is being destructed).
void remove_object_from_stack(object *ob);

// The source line of pc in current_prog, 0 when there is none.
int get_line_number_if_any();
// The source line of a code address in a program; a line-number table swapped out is
// read back first.
int get_line_number(const unsigned char *address, program *prog);

// A snapshot of the machine for a recovery point: the stack tops and every register.
struct machine_state {
  svalue *sp;
  control_frame *csp;
  uint16_t *break_sp;
  const unsigned char *pc;
  svalue *fp;
  program *current_prog;
  object *current_object;
  object *previous_ob;
  uint16_t caller_type;
  int function_index_offset;
  int variable_index_offset;
};
machine_state save_machine_state();
// Releases the values above the snapshot's sp, drops the frames above its csp and puts
// the registers back.
void restore_machine_state(const machine_state &state);
// The stack part of that alone: values and frames above the snapshot.
void unwind_stacks_to(const machine_state &state);

// A float stored into a number: truncated toward zero; a float outside the 32-bit range
// (or not a number) gives the most negative number, as the original hardware did.
int32_t float_to_number(float f);
