// Run-time errors, catch and the trace back.
//
// error() records the message, reports it and unwinds to the innermost recovery point by
// throwing `vesk_error`. A recovery point is a record on the error context stack plus the
// C++ try block that owns it; the record's level says what kind it is:
//   1  a top-level point (the backend loop, safe_apply, preloading): the error is logged
//      with a trace back and the point restores the machine to its own entry state;
//   2  a `catch` in a program: the error becomes the catch's value.
// `error_recovery_context_exists` is the level of the innermost point, 0 when there is
// none. Records live in the C++ frames of their owners, so they can never leak.
#pragma once

#include <cstdint>

#include "interpreter/interpret.h"
#include "values/svalue.h"

constexpr int ERROR_TEXT_SIZE = 2000;

// The error text: "*" followed by the message (at most 1998 characters).
extern char error_text[ERROR_TEXT_SIZE];

// What error() throws; the message is in error_text, or in catch_value inside a catch.
struct vesk_error {};

// The value a catch yields after an error: the error text, or what `throw` was given.
extern svalue catch_value;

extern int error_recovery_context_exists;
// Top-level errors being handled at once (0 normally).
extern int num_error;

// One record of the error context stack.
struct error_context {
  error_context *previous;
  int level;                       // 1 or 2, set by the owner
  int previous_level;              // the level before this record was pushed
  machine_state state;             // stacks and registers at entry
  object *command_giver;
  uint32_t budget_exhaustions;     // eval_cost_exhaustions at entry
};
extern error_context *error_context_stack;

// mode 1 pushes `record` (the caller sets the new level); 0 pops the top record and
// restores the previous level; -1 also drops the frames and releases the values above
// the record's entry point and restores the command giver.
void push_pop_error_context(int mode, error_context *record = nullptr);

// A level-1 recovery point for the C++ scope that holds it. The owner catches vesk_error
// and calls recover(), which puts the stacks, the registers and the command giver back
// as they were when the point was made (below `num_arg` arguments the owner is about to
// consume): it never touches the values and frames of a live evaluation beneath it.
class error_recovery_point {
public:
  explicit error_recovery_point(int num_arg = 0);
  ~error_recovery_point();
  error_recovery_point(const error_recovery_point &) = delete;
  error_recovery_point &operator=(const error_recovery_point &) = delete;
  void recover();

private:
  error_context context_;
};

[[noreturn]] void error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Raises the message in `text`, a heap block that this takes over (at most 1998
// characters are kept).
[[noreturn]] void error_needs_free(char *text);
// Jumps to the enclosing catch with catch_value as its value; outside any catch raises
// "Throw with no catch.\n".
[[noreturn]] void throw_error();

// Writes the trace back of the control stack to the standard output and the debug log;
// returns the name of the object whose heart_beat is on the stack, or null. Errors
// raised while it prints values are contained: the value is printed cut short.
const char *dump_trace(bool with_variables);
inline void dump_trace_without_variables() { dump_trace(false); }

// The frame running the function of a no-echo input_to, or null: the trace back prints
// its arguments and locals as "<hidden>", so a password typed by a user never reaches
// the debug log or the standard output.
extern const control_frame *hidden_arguments_frame;

// Counts the budget running out (each "Too long evaluation"), so a recovery point can
// tell whether it happened beneath it.
extern uint32_t eval_cost_exhaustions;
