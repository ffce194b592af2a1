// The evaluation machine: registers, the two stacks, frames and the instruction loop.
//
// The loop dispatches with computed gotos over a 256-entry label table indexed by the
// opcode byte; efuns (84 and up, 255 and up through call_extra) share one handler that
// calls through efun_table. The instruction pointer lives in a local (`ip`); the global
// `pc` is written at every instruction so that errors, trace backs and nested calls see
// the running instruction. Common number cases of the operators are handled inline, the
// full rules live in eoperators.cc.
#include "core/config.h"
#include "interpreter/interpret.h"

#include <sys/time.h>

#include <cstdio>

#include "compiler/instrs.h"
#include "compiler/program.h"
#include "core/debug.h"
#include "core/main.h"
#include "interpreter/calls.h"
#include "interpreter/eoperators.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "compiler/bytecode.h"
#include "interpreter/sscanf.h"
#include "text/parse.h"
#include "values/array.h"
#include "values/stralloc.h"
#include "world/object.h"
#include "world/swap.h"

svalue value_stack_area[EVALUATOR_STACK_SIZE + 1];
svalue *sp = value_stack_area;
control_frame control_stack_area[MAX_TRACE + 1];
control_frame *csp = control_stack_area;
uint16_t break_stack_area[BREAK_STACK_SIZE + 1];
uint16_t *break_sp = break_stack_area;

const unsigned char *pc;
svalue *fp;
program *current_prog;
object *current_object;
object *previous_ob;
object *command_giver;
object *current_interactive;
uint16_t caller_type;
int function_index_offset;
int variable_index_offset;

int eval_cost;
int max_eval_error;
int too_deep_error;

svalue global_lvalue_temp;

void new_evaluation_budget() {
  eval_cost = max_cost;
  max_eval_error = 0;
  too_deep_error = 0;
}

void eval_cost_exhausted() {
  printf("eval_cost too big %d\n", eval_cost);
  eval_cost = max_cost;
  max_eval_error = 1;
  eval_cost_exhaustions++;
  check_pending_signal();
  error("Too long evaluation. Execution aborted.\n");
}

void stack_overflow() { error("stack overflow\n"); }

void check_stack_room(int n) {
  if (end_of_stack() - sp < n) stack_overflow();
}

int32_t float_to_number(float f) {
  if (f >= -2147483648.0f && f < 2147483648.0f) return static_cast<int32_t>(f);
  return INT32_MIN;
}

// ---- Frames ----

void too_deep_recursion() {
  too_deep_error = 1;
  error("Too deep recursion.\n");
}

// The machine's registers as a frame saved them.
static inline void restore_frame(const control_frame *f) {
  current_object = f->ob;
  previous_ob = f->prev_ob;
  current_prog = f->prog;
  pc = f->pc;
  fp = f->fp;
  function_index_offset = f->function_index_offset;
  variable_index_offset = f->variable_index_offset;
  break_sp = f->break_sp;
  caller_type = f->caller_type;
}

void pop_control_stack() {
  if (csp == control_stack_area) fatal("pop_control_stack: the control stack is empty.\n");
  restore_frame(csp--);
}

const function *setup_new_frame(const function *func) {
  function_index_offset = 0;
  variable_index_offset = 0;
  while (func->flags & FUNC_INHERITED) {
    const inherit &inh = current_prog->inherit[func->offset];
    function_index_offset += inh.function_index_offset;
    variable_index_offset += inh.variable_index_offset;
    current_prog = inh.prog;
    func = &current_prog->functions[func->inherited_index];
  }
  setup_frame_locals(func);
  return func;
}

void reset_machine(int first) {
  csp = control_stack_area;
  break_sp = break_stack_area;
  if (first)
    sp = value_stack_area;
  else
    while (sp > value_stack_area) release(sp--);
  free_svalue(&global_lvalue_temp);
  global_lvalue_temp = const0;
}

void remove_object_from_stack(object *ob) {
  for (svalue *v = start_of_stack; v <= sp; v++) {
    if (v->type == T_OBJECT && v->u.ob == ob) {
      free_object(ob, "remove_object_from_stack");
      *v = const0;
    }
  }
}

int get_line_number(const unsigned char *address, program *prog) {
  if (!prog || !address) return 0;
  const unsigned char *code = reinterpret_cast<const unsigned char *>(prog->program);
  if (address < code || address > code + prog->program_size) return 0;
  load_line_numbers(prog);
  return line_of_offset(prog->line_numbers, static_cast<int>(address - code));
}

int get_line_number_if_any() { return current_prog ? get_line_number(pc, current_prog) : 0; }

machine_state save_machine_state() {
  return {sp,          csp,           break_sp,       pc,          fp,
          current_prog, current_object, previous_ob, caller_type, function_index_offset,
          variable_index_offset};
}

void unwind_stacks_to(const machine_state &state) {
  if (csp > state.csp) csp = state.csp;
  while (sp > state.sp) release(sp--);
}

void restore_machine_state(const machine_state &state) {
  unwind_stacks_to(state);
  break_sp = state.break_sp;
  pc = state.pc;
  fp = state.fp;
  current_prog = state.current_prog;
  current_object = state.current_object;
  previous_ob = state.previous_ob;
  caller_type = state.caller_type;
  function_index_offset = state.function_index_offset;
  variable_index_offset = state.variable_index_offset;
}

// ---- Instructions too large for the loop ----

[[noreturn]] static void undefined_instruction(int instruction) {
  dump_trace(true);
  fatal("Undefined instruction %s (%d)\n", query_instr_name(instruction), instruction);
}

// The code offset a sorted case table selects for key, or -1. Entries are a key and a
// 16-bit offset, ascending by key; an offset below 2 marks the lower bound of a range
// whose upper bound is the next entry.
template <typename Key, Key (*read_key)(const unsigned char *)>
static int search_case_table(const unsigned char *table, int entries, Key key) {
  constexpr size_t size = CASE_ENTRY_SIZE;
  int lo = 0, hi = entries; // the first entry whose key is not below `key`
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (read_key(table + mid * size) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == entries) return -1;
  const unsigned char *e = table + lo * size;
  uint16_t offset = read_u16(e + 4);
  if (read_key(e) == key) {
    if (offset >= 2) return offset;
    return lo + 1 < entries ? read_u16(e + size + 4) : -1;
  }
  // Strictly between two keys: inside a range when the lower neighbour opens one.
  if (lo > 0 && read_u16(e - size + 4) < 2) return offset;
  return -1;
}

// The key of a string case: its label's index in the running program's string table,
// compared by the address of that shared string (the label 0 is index -1, address 0).
static uintptr_t read_string_case_key(const unsigned char *p) {
  int32_t index = read_i32(p);
  return index < 0 ? 0 : reinterpret_cast<uintptr_t>(current_prog->strings[index]);
}

// `switch`: ip is at the kind byte; returns where execution goes on.
static const unsigned char *do_switch(const unsigned char *ip) {
  int kind = ip[0];
  uint16_t table = read_u16(ip + 1), end = read_u16(ip + 3), default_offset = read_u16(ip + 5);
  const unsigned char *code = reinterpret_cast<const unsigned char *>(current_prog->program);
  if (break_sp == break_stack_area + BREAK_STACK_SIZE) stack_overflow();
  *++break_sp = end;

  int offset;
  if ((kind >> 4) == 0xf) {
    if (sp->type != T_NUMBER) bad_argument(sp, T_NUMBER, 1, F_SWITCH);
    int32_t key = (sp--)->u.number;
    int size_class = kind & 0xf;
    if (size_class == 15) fatal("unsupported switch table format.\n");
    if (size_class == 14) {
      int32_t lowest = read_i32(code + end - 4);
      int64_t entries = (end - 4 - table) / 2;
      int64_t at = static_cast<int64_t>(key) - lowest;
      offset = at < 0 || at >= entries ? 0 : read_u16(code + table + 2 * at);
      if (offset == 0) offset = -1;
    } else {
      offset = search_case_table<int32_t, read_i32>(code + table, (end - table) / CASE_ENTRY_SIZE, key);
    }
  } else {
    if (kind >> 4 >= 14) fatal("unsupported switch table format.\n");
    uintptr_t key = 0;
    bool matchable = true;
    if (sp->type == T_STRING) {
      // The key is the identity of the shared string: a text that is not shared cannot
      // be a case label.
      const char *s = sp->subtype == STRING_SHARED ? sp->u.string : findstring(sp->u.string);
      key = reinterpret_cast<uintptr_t>(s);
      matchable = s != nullptr;
    } else if (!(sp->type == T_NUMBER && sp->u.number == 0)) {
      bad_argument(sp, T_NUMBER | T_STRING, 1, F_SWITCH);
    }
    release(sp--);
    offset = matchable ? search_case_table<uintptr_t, read_string_case_key>(
                             code + table, (end - table) / CASE_ENTRY_SIZE, key)
                       : -1;
  }
  return code + (offset < 0 ? default_offset : offset);
}

// `catch`: runs the body as a nested evaluation under a pseudo-frame and leaves the
// catch's value on the stack; pc is then the end of the catch.
static void do_catch(const unsigned char *body, const unsigned char *end) {
  if (max_eval_error) error("Can't catch eval cost too big error.\n");
  if (too_deep_error) error("Can't catch too deep recursion error.\n");
  check_stack_room(1); // for the value the catch yields
  int locals = csp->num_local_variables;
  push_control_stack(nullptr);
  csp->num_local_variables = locals;
  csp->pc = end;
  error_context context;
  push_pop_error_context(1, &context);
  context.level = error_recovery_context_exists = 2;
  assign_svalue(&catch_value, &const1);
  // Pops the record if something other than end_catch or an error leaves the scope.
  struct record_guard {
    error_context *record;
    ~record_guard() {
      if (error_context_stack == record) push_pop_error_context(0);
    }
  } guard{&context};
  try {
    eval_instruction(body);
  } catch (const vesk_error &) {
    push_pop_error_context(-1);
    pop_control_stack();
    *++sp = catch_value; // moves onto the stack
    catch_value = const1;
  }
}

// ---- The loop ----

// While the loop runs, the stack and frame pointers, the budget and the instruction
// pointer live in locals (registers). The globals are brought up to date before anything
// outside the loop can look at them (a call out of the loop, an error, a nested
// evaluation) and read back afterwards. `pc` may then point past the running instruction's operands: that address
// still maps to the instruction's source line, because a line's recorded end is the
// offset where the next line's code begins.
//   OUT(call)    for a call that returns,
//   RAISE(call)  for one that does not (error, fatal).
#define SAVE() (::sp = sp, ::fp = fp, eval_cost = cost, pc = ip)
// Leaving the loop: pc is the caller's again, restored with the frame just popped.
#define LEAVE()                                                                            \
  do {                                                                                     \
    ::sp = sp;                                                                             \
    eval_cost = cost;                                                                      \
    return;                                                                                \
  } while (0)
#define LOAD() (sp = ::sp, fp = ::fp, cost = eval_cost)
#define OUT(call)                                                                          \
  do {                                                                                     \
    SAVE();                                                                                \
    call;                                                                                  \
    LOAD();                                                                                \
  } while (0)
#define RAISE(call)                                                                        \
  do {                                                                                     \
    SAVE();                                                                                \
    call;                                                                                  \
  } while (0)

// The next step is the byte of the pre-decoded form at ip's offset (predecode.h); `delta`
// is the distance from the running program's code to its decoded form, set whenever the
// running program changes.
#define DISPATCH()                                                                         \
  do {                                                                                     \
    if (--cost <= 0) goto budget_exhausted;                                                \
    goto *labels[ip++[delta]];                                                             \
  } while (0)
#define SET_DELTA() (delta = current_prog->decoded - reinterpret_cast<const unsigned char *>(current_prog->program))
// A fused step standing for n instructions: the one DISPATCH charged and n - 1 more, if
// the budget holds them all; otherwise its first instruction runs alone, so that the
// budget runs out exactly where it would have.
#define CHARGE_FUSED(n) (cost > (n) - 1 && (cost -= (n) - 1, true))

// The value stack has room for every push of the running function's own instructions:
// entering a function checks it once for the function's greatest depth (stack_needs).

#define NUMBERS_ON_TOP() (sp->type == T_NUMBER && sp[-1].type == T_NUMBER)

#define BINOP_LABELS(p)                                                                    \
  &&p##_add, &&p##_sub, &&p##_mul, &&p##_div, &&p##_mod, &&p##_and, &&p##_or, &&p##_xor,     \
      &&p##_lsh, &&p##_rsh, &&p##_eq, &&p##_ne, &&p##_lt, &&p##_le, &&p##_gt, &&p##_ge
#define UNDEF4 &&l_undefined, &&l_undefined, &&l_undefined, &&l_undefined
#define UNDEF16 UNDEF4, UNDEF4, UNDEF4, UNDEF4

void eval_instruction(const unsigned char *start) {
  static void *const labels[] = {
      &&l_undefined, &&l_dup, &&l_pop, &&l_number, &&l_real, &&l_byte, &&l_nbyte, &&l_string,
      &&l_const0, &&l_const1, &&l_index, &&l_range, &&l_aggregate, &&l_aggregate_assoc,
      &&l_break_point, &&l_jump, &&l_branch, &&l_branch_when_zero, &&l_branch_when_non_zero,
      &&l_bbranch_when_zero, &&l_bbranch_when_non_zero, &&l_loop_cond, &&l_loop_incr,
      &&l_while_dec, &&l_lor, &&l_land, &&l_catch, &&l_end_catch, &&l_time_expression,
      &&l_end_time_expression, &&l_switch, &&l_break, &&l_pop_break, &&l_call, &&l_return,
      &&l_eq, &&l_ne, &&l_le, &&l_lt, &&l_ge, &&l_gt, &&l_inc, &&l_dec, &&l_pre_inc,
      &&l_post_inc, &&l_pre_dec, &&l_post_dec, &&l_local, &&l_identifier,
      &&l_push_identifier_lvalue, &&l_push_local_variable_lvalue, &&l_push_indexed_lvalue,
      &&l_add, &&l_void_add_eq, &&l_add_eq, &&l_subtract, &&l_compound, &&l_multiply,
      &&l_compound, &&l_divide, &&l_compound, &&l_mod, &&l_compound, &&l_not, &&l_and,
      &&l_compound, &&l_or, &&l_compound, &&l_xor, &&l_compound, &&l_lsh, &&l_compound,
      &&l_rsh, &&l_compound, &&l_negate, &&l_compl, &&l_assign, &&l_void_assign,
      &&l_function_constructor, &&l_this_function_constructor, &&l_evaluate, &&l_sscanf,
      &&l_parse_command, &&l_call_extra, &&l_efun, &&l_call_other,
      BINOP_LABELS(l_local_local), BINOP_LABELS(l_const01), BINOP_LABELS(l_byte_op),
      BINOP_LABELS(l_number_op), &&l_test_local, &&l_test_byte, &&l_test_number, &&l_test_const01,
      // D_LAST + 1 .. 255: never in a decoded form
      UNDEF16, UNDEF16, UNDEF16, UNDEF16, UNDEF16, UNDEF16, UNDEF4, &&l_undefined, &&l_undefined};
  static_assert(sizeof labels / sizeof labels[0] == 256);

  const unsigned char *ip = start;
  svalue *sp = ::sp;
  svalue *fp = ::fp;
  int cost = eval_cost;
  ptrdiff_t delta;
  int instruction;
  int32_t test_left, test_right;
  svalue *target;
  csp->extern_call = EXTERN_CALL;
  SET_DELTA();
  DISPATCH();

l_dup:
    assign_svalue_no_free(sp + 1, sp);
  sp++;
  DISPATCH();
l_pop:
  release(sp--);
  DISPATCH();
l_number:
    put_number_value(++sp, read_i32(ip));
  ip += 4;
  DISPATCH();
l_real:
    *++sp = {T_FLOAT, 0, {.real = read_float(ip)}};
  ip += 4;
  DISPATCH();
l_byte:
    put_number_value(++sp, *ip++);
  DISPATCH();
l_nbyte:
    put_number_value(++sp, -static_cast<int32_t>(*ip++));
  DISPATCH();
l_string:
    *++sp = {T_STRING, STRING_CONSTANT, {.string = current_prog->strings[read_u16(ip)]}};
  ip += 2;
  DISPATCH();
l_const0:
    *++sp = const0;
  DISPATCH();
l_const1:
    *++sp = const1;
  DISPATCH();
l_index:
  // An array element that holds no reference, read from an array someone else holds
  // too, is copied in place; everything else takes the full rules.
  if (sp->type == T_NUMBER && sp[-1].type == T_ARRAY && sp->u.number >= 0 &&
      static_cast<uint32_t>(sp->u.number) < sp[-1].u.vec->size &&
      !(sp[-1].u.vec->item[sp->u.number].type & COUNTED_TYPES) && sp[-1].u.vec->ref > 1) {
    const svalue *element = &sp[-1].u.vec->item[sp->u.number];
    sp--;
    sp->u.vec->ref--;
    copy_svalue(sp, element);
  } else {
    OUT(f_index());
  }
  DISPATCH();
l_range:
  OUT(f_range());
  DISPATCH();
l_aggregate:
  instruction = read_u16(ip);
  ip += 2;
  OUT(f_aggregate(instruction));
  DISPATCH();
l_aggregate_assoc:
  instruction = read_u16(ip);
  ip += 2;
  OUT(f_aggregate_assoc(instruction));
  DISPATCH();
l_break_point:
  if (sp != fp + csp->num_local_variables - 1) RAISE(fatal("Bad stack pointer.\n"));
  DISPATCH();
l_jump:
  ip = reinterpret_cast<const unsigned char *>(current_prog->program) + read_u16(ip);
  DISPATCH();
l_branch:
  ip += read_u16(ip);
  DISPATCH();
// Pops the condition; a condition that is number 0 exactly when `on_zero` says so sends
// execution `direction` (+1 forward, -1 backward) by the distance.
#define CONDITIONAL_BRANCH(on_zero, direction)                                             \
  {                                                                                        \
    bool zero = sp->type == T_NUMBER && sp->u.number == 0;                                 \
    release(sp--);                                                                         \
    ip = zero == (on_zero) ? ip + (direction) * read_u16(ip) : ip + 2;                     \
  }                                                                                        \
  DISPATCH();
l_branch_when_zero:
  CONDITIONAL_BRANCH(true, 1)
l_branch_when_non_zero:
  CONDITIONAL_BRANCH(false, 1)
// A fatal signal recorded by its handler stops a running program at its next backward
// branch or call: only loops and calls can keep it running for long.
#define CHECK_SIGNAL()                                                                     \
  if (pending_signal) {                                                                    \
    SAVE();                                                                                \
    check_pending_signal();                                                                \
  }
l_bbranch_when_zero:
  CHECK_SIGNAL()
  CONDITIONAL_BRANCH(true, -1)
l_bbranch_when_non_zero:
  CHECK_SIGNAL()
  CONDITIONAL_BRANCH(false, -1)
#undef CONDITIONAL_BRANCH
l_loop_cond:
  // loop_cond i, then `local j` or `number N`, `<`, `bbranch_when_non_zero` distance.
  CHECK_SIGNAL()
  target = fp + *ip++;
  if (target->type == T_NUMBER) {
    int32_t limit;
    if (ip[0] == F_LOCAL && fp[ip[1]].type == T_NUMBER) {
      limit = fp[ip[1]].u.number;
      ip += 2 + 2;
    } else if (ip[0] == F_NUMBER) {
      limit = read_i32(ip + 1);
      ip += 5 + 2;
    } else {
      goto loop_cond_slow;
    }
    if (target->u.number < limit)
      ip -= read_u16(ip);
    else
      ip += 2;
    DISPATCH();
  }
loop_cond_slow:
  // The ordinary instructions of the condition run: push local i, leave ip at the limit.
    if (target->type == T_OBJECT && (target->u.ob->flags & O_DESTRUCTED)) {
    assign_svalue(target, &const0);
    *++sp = const0;
  } else {
    assign_svalue_no_free(++sp, target);
  }
  DISPATCH();
l_loop_incr:
  target = fp + *ip++;
  if (target->type == T_NUMBER)
    put_number_value(target, wrap_add(target->u.number, 1));
  else if (target->type == T_FLOAT)
    target->u.real += 1.0f;
  else
    RAISE(error("++ of non-numeric argument\n"));
  if (*ip == F_LOOP_COND) {
    ip++;
    goto l_loop_cond;
  }
  DISPATCH();
l_while_dec: {
  CHECK_SIGNAL()
  target = fp + *ip;
  ip += 3; // the local and two unused bytes
  bool nonzero = false;
  if (target->type == T_NUMBER) {
    nonzero = target->u.number != 0;
    put_number_value(target, wrap_sub(target->u.number, 1));
  } else if (target->type == T_FLOAT) {
    nonzero = float_to_number(target->u.real) != 0;
    target->u.real -= 1.0f;
  } else {
    RAISE(error("-- of non-numeric argument\n"));
  }
  if (nonzero)
    ip -= read_u16(ip);
  else
    ip += 2;
  DISPATCH();
}
l_lor:
  if (sp->type == T_NUMBER && sp->u.number == 0) {
    sp--;
    ip += 2;
  } else {
    ip += read_u16(ip);
  }
  DISPATCH();
l_land:
  if (sp->type == T_NUMBER && sp->u.number == 0) {
    ip += read_u16(ip);
  } else {
    release(sp--);
    ip += 2;
  }
  DISPATCH();
l_catch:
  OUT(do_catch(ip + 2, ip + read_u16(ip)));
  ip = pc; // the end of the catch, restored with the catch's frame
  DISPATCH();
l_end_catch:
  release(sp--);
  assign_svalue(&catch_value, &const0);
  pop_control_stack();
  push_pop_error_context(0);
  *++sp = const0;
  LEAVE();
l_time_expression: {
    struct timeval now;
  gettimeofday(&now, nullptr);
  put_number_value(++sp, static_cast<int32_t>(now.tv_sec));
  put_number_value(++sp, static_cast<int32_t>(now.tv_usec));
  DISPATCH();
}
l_end_time_expression: {
  struct timeval now;
  gettimeofday(&now, nullptr);
  release(sp--);
  int64_t seconds = static_cast<int64_t>(static_cast<int32_t>(now.tv_sec)) -
                    (sp[-1].type == T_NUMBER ? sp[-1].u.number : 0);
  int64_t micros = static_cast<int64_t>(now.tv_usec) - (sp->type == T_NUMBER ? sp->u.number : 0);
  release(sp--);
  release(sp);
  put_number_value(sp, static_cast<int32_t>(seconds * 1000000 + micros));
  DISPATCH();
}
l_switch:
  OUT(ip = do_switch(ip));
  DISPATCH();
l_break:
  if (break_sp == break_stack_area) RAISE(fatal("break: the break-address stack is empty.\n"));
  ip = reinterpret_cast<const unsigned char *>(current_prog->program) + *break_sp--;
  DISPATCH();
l_pop_break:
  if (break_sp - break_stack_area < *ip) RAISE(fatal("pop_break: the break-address stack is empty.\n"));
  break_sp -= *ip++;
  DISPATCH();
l_call: {
  CHECK_SIGNAL()
  // A call inside the object: the index is looked up in the object's own program, so a
  // function redefined by an inheriting program is the one that runs. The frame is
  // pushed and set up here, as push_control_stack and setup_new_frame would.
  const function *func = &current_object->prog->functions[read_u16(ip) + function_index_offset];
  int n = ip[2];
  ip += 3;
  if (func->flags & FUNC_UNDEFINED) RAISE(error("Undefined function: %s\n", func->name));
  if (csp == control_stack + MAX_TRACE - 1) RAISE(too_deep_recursion());
  control_frame *f = ++csp;
  *f = {current_object, previous_ob, current_prog, n, ip, fp, 0, func,
        function_index_offset, variable_index_offset, break_sp, caller_type};
  caller_type = ORIGIN_LOCAL;
  current_prog = current_object->prog;
  function_index_offset = 0;
  variable_index_offset = 0;
  while (func->flags & FUNC_INHERITED) {
    const inherit &inh = current_prog->inherit[func->offset];
    function_index_offset += inh.function_index_offset;
    variable_index_offset += inh.variable_index_offset;
    current_prog = inh.prog;
    func = &current_prog->functions[func->inherited_index];
  }
  f->func = func;
  if (func->flags & FUNC_UNDEFINED) RAISE(error("Undefined function: %s\n", func->name));
  for (; n > func->num_arg; n--) release(sp--);
  int total = func->num_arg + func->num_local;
  if (end_of_stack() - sp < total - n + stack_need_of(func)) RAISE(stack_overflow());
  for (; n < total; n++) *++sp = const0n;
  f->num_local_variables = total;
  ::fp = fp = sp - total + 1;
  ip = reinterpret_cast<const unsigned char *>(current_prog->program) + func->offset;
  SET_DELTA();
  DISPATCH();
}
l_return: {
  svalue result;
  copy_svalue(&result, sp--);
  while (sp >= fp) release(sp--);
  copy_svalue(++sp, &result);
  const control_frame *f = csp--;
  restore_frame(f);
  fp = ::fp;
  if (f->extern_call == EXTERN_CALL) LEAVE();
  if (f->extern_call == EXTERN_CALL_OTHER) {
    // [target, function name, result]: the result takes the target's place. The name is a
    // program's string and the target keeps other references most of the time: neither
    // then needs the full release.
    svalue r;
    copy_svalue(&r, sp--);
    if (!(sp->type == T_STRING && sp->subtype == STRING_CONSTANT)) release(sp);
    sp--;
    if (sp->type == T_OBJECT && sp->u.ob->ref > 1 && d_flag <= 1)
      sp->u.ob->ref--;
    else
      release(sp);
    copy_svalue(sp, &r);
  }
  ip = pc;
  SET_DELTA();
  DISPATCH();
}
// Two numbers compare inline; anything else goes to the operator's function.
#define COMPARE(op, general)                                                               \
  if (NUMBERS_ON_TOP()) {                                                                  \
    sp--;                                                                                  \
    put_number_value(sp, sp->u.number op sp[1].u.number);                                    \
  } else {                                                                                 \
    OUT(general);                                                                          \
  }                                                                                        \
  DISPATCH();
l_eq:
  COMPARE(==, f_eq())
l_ne:
  COMPARE(!=, f_ne())
l_le:
  COMPARE(<=, f_compare(F_LE))
l_lt:
  COMPARE(<, f_compare(F_LT))
l_ge:
  COMPARE(>=, f_compare(F_GE))
l_gt:
  COMPARE(>, f_compare(F_GT))
#undef COMPARE
#define STEP(instr, update, result)                                                        \
  if (sp->type == T_LVALUE && sp->u.lvalue->type == T_NUMBER) {                            \
    target = sp->u.lvalue;                                                                 \
    svalue old;                                                                            \
    copy_svalue(&old, target);                                                             \
    put_number_value(target, update);                                                        \
    result;                                                                                \
  } else {                                                                                 \
    OUT(f_inc_dec(instr));                                                                 \
  }                                                                                        \
  DISPATCH();
l_inc:
  STEP(F_INC, wrap_add(old.u.number, 1), sp--)
l_dec:
  STEP(F_DEC, wrap_sub(old.u.number, 1), sp--)
l_pre_inc:
  STEP(F_PRE_INC, wrap_add(old.u.number, 1), copy_svalue(sp, target))
l_post_inc:
  STEP(F_POST_INC, wrap_add(old.u.number, 1), copy_svalue(sp, &old))
l_pre_dec:
  STEP(F_PRE_DEC, wrap_sub(old.u.number, 1), copy_svalue(sp, target))
l_post_dec:
  STEP(F_POST_DEC, wrap_sub(old.u.number, 1), copy_svalue(sp, &old))
#undef STEP
l_local:
    target = fp + *ip++;
  if (target->type == T_NUMBER) {
    copy_svalue(++sp, target);
  } else if (target->type == T_OBJECT && (target->u.ob->flags & O_DESTRUCTED)) {
    assign_svalue(target, &const0);
    *++sp = const0;
  } else {
    assign_svalue_no_free(++sp, target);
  }
  DISPATCH();
l_identifier:
    target = &current_object->variables[variable_index_offset + *ip++];
  if (target->type == T_NUMBER) {
    copy_svalue(++sp, target);
  } else if (target->type == T_OBJECT && (target->u.ob->flags & O_DESTRUCTED)) {
    assign_svalue(target, &const0);
    *++sp = const0n;
  } else {
    assign_svalue_no_free(++sp, target);
  }
  DISPATCH();
// A store into a variable (the lvalue push and the (void)assign after it) runs in one
// step, charged as the two instructions it is; with the budget at its last unit the two
// run one by one, so the budget runs out exactly where it would have.
#define STORE_FUSED(address)                                                               \
  if (ip[1] == F_VOID_ASSIGN && cost > 1 && sp->type != T_INVALID &&                      \
      !(sp->type == T_STRING && sp->subtype == STRING_CONSTANT)) {                          \
    target = (address);                                                                    \
    ip += 2;                                                                               \
    cost--;                                                                                \
    if (sp->type == T_NUMBER && target->type == T_NUMBER) {                                \
      copy_svalue(target, sp--);                                                           \
    } else {                                                                               \
      svalue old;                                                                          \
      copy_svalue(&old, target);                                                           \
      copy_svalue(target, sp--);                                                           \
      release(&old);                                                                       \
    }                                                                                      \
    DISPATCH();                                                                            \
  }
l_push_identifier_lvalue:
  STORE_FUSED(&current_object->variables[variable_index_offset + ip[0]])
    *++sp = {T_LVALUE, 0, {.lvalue = &current_object->variables[variable_index_offset + *ip++]}};
  DISPATCH();
l_push_local_variable_lvalue:
  STORE_FUSED(fp + ip[0])
    *++sp = {T_LVALUE, 0, {.lvalue = fp + *ip++}};
  DISPATCH();
#undef STORE_FUSED
l_push_indexed_lvalue:
  OUT(f_push_indexed_lvalue());
  DISPATCH();
#define ARITHMETIC(condition, expr, slow)                                                  \
  if (NUMBERS_ON_TOP() && (condition)) {                                                   \
    sp--;                                                                                  \
    int32_t a = sp->u.number, b = sp[1].u.number;                                          \
    put_number_value(sp, expr);                                                              \
  } else {                                                                                 \
    OUT(slow());                                                                           \
  }                                                                                        \
  DISPATCH();
l_add:
  ARITHMETIC(true, wrap_add(a, b), f_add)
l_subtract:
  ARITHMETIC(true, wrap_sub(a, b), f_subtract)
l_multiply:
  ARITHMETIC(true, wrap_mul(a, b), f_multiply)
l_divide:
  ARITHMETIC(sp->u.number != 0, wrap_div(a, b), f_divide)
l_mod:
  ARITHMETIC(sp->u.number != 0, wrap_mod(a, b), f_mod)
l_and:
  ARITHMETIC(true, a & b, f_and)
l_or:
  ARITHMETIC(true, a | b, f_or)
l_xor:
  ARITHMETIC(true, a ^ b, f_xor)
l_lsh:
  ARITHMETIC(true, shift_left(a, b), f_lsh)
l_rsh:
  ARITHMETIC(true, shift_right(a, b), f_rsh)
#undef ARITHMETIC
l_void_add_eq:
  if (sp->type == T_LVALUE && sp->u.lvalue->type == T_NUMBER && sp[-1].type == T_NUMBER) {
    target = sp->u.lvalue;
    sp -= 2;
    put_number_value(target, wrap_add(target->u.number, sp[1].u.number));
  } else {
    OUT(f_add_eq(false));
  }
  DISPATCH();
l_add_eq:
  OUT(f_add_eq(true));
  DISPATCH();
l_compound:
  OUT(f_compound_assign(ip[-1]));
  DISPATCH();
l_not:
  if (sp->type == T_NUMBER && sp->u.number == 0) {
    *sp = const1;
  } else {
    release(sp);
    *sp = const0;
  }
  DISPATCH();
l_negate:
  OUT(f_negate());
  DISPATCH();
l_compl:
  OUT(f_compl());
  DISPATCH();
l_assign:
  if (sp->type == T_LVALUE) {
    target = (sp--)->u.lvalue;
    if (((sp->type | target->type) & COUNTED_TYPES) == 0 && sp->type)
      copy_svalue(target, sp);
    else
      assign_svalue(target, sp);
  } else {
    OUT(f_assign());
  }
  DISPATCH();
l_void_assign:
  if (sp->type == T_LVALUE && sp[-1].type != T_INVALID &&
      !(sp[-1].type == T_STRING && sp[-1].subtype == STRING_CONSTANT)) {
    // Moving the value is copying it and popping the original, without the two counts.
    target = (sp--)->u.lvalue;
    svalue old;
    copy_svalue(&old, target);
    copy_svalue(target, sp--);
    release(&old);
  } else {
    OUT(f_void_assign());
  }
  DISPATCH();
l_function_constructor:
  OUT(f_function_constructor());
  DISPATCH();
l_this_function_constructor:
  OUT(f_this_function_constructor());
  DISPATCH();
l_evaluate:
  OUT(f_evaluate());
  DISPATCH();
l_sscanf:
  instruction = *ip++;
  OUT(f_sscanf(instruction));
  DISPATCH();
l_parse_command:
  instruction = *ip++;
  OUT(f_parse_command(instruction));
  DISPATCH();
// ---- Fused steps (predecode.h) ----
// Each does the work of its sequence when the operands are numbers (and a divisor is not
// 0); otherwise the sequence's first instruction runs on its own.
//   FUSED_LOCALS:  local a, local b, operator          (ip at a)
//   FUSED_CONST:   a constant, operator on the top      (ip at the constant's operand)
// A `+` right after FUSED_LOCALS, onto a number below (a sum building up, `s + a * b`),
// is done in the same step.
#define FUSED_LOCALS(name, valid, expr)                                                    \
  l_local_local_##name : {                                                                 \
    const svalue *x = fp + ip[0], *y = fp + ip[2];                                         \
    if (x->type == T_NUMBER && y->type == T_NUMBER) {                                      \
      int32_t a = x->u.number, b = y->u.number;                                            \
      if ((valid) && CHARGE_FUSED(3)) {                                                    \
        int32_t r = (expr);                                                                \
        if (ip[4] == F_ADD && sp->type == T_NUMBER && cost > 1) {                          \
          cost--;                                                                          \
          put_number_value(sp, wrap_add(sp->u.number, r));                                 \
          ip += 5;                                                                         \
          DISPATCH();                                                                      \
        }                                                                                  \
        put_number_value(++sp, r);                                                         \
        ip += 4;                                                                           \
        DISPATCH();                                                                        \
      }                                                                                    \
    }                                                                                      \
    goto l_local;                                                                          \
  }
#define FUSED_CONST(label, constant, length, name, valid, expr, plain)                     \
  label##_##name : if (sp->type == T_NUMBER) {                                             \
    int32_t a = sp->u.number, b = (constant);                                              \
    if ((valid) && CHARGE_FUSED(2)) {                                                      \
      put_number_value(sp, expr);                                                          \
      ip += (length);                                                                      \
      DISPATCH();                                                                          \
    }                                                                                      \
  }                                                                                        \
  plain;

FUSED_LOCALS(add, true, wrap_add(a, b))
FUSED_LOCALS(sub, true, wrap_sub(a, b))
FUSED_LOCALS(mul, true, wrap_mul(a, b))
FUSED_LOCALS(div, b != 0, wrap_div(a, b))
FUSED_LOCALS(mod, b != 0, wrap_mod(a, b))
FUSED_LOCALS(and, true, a & b)
FUSED_LOCALS(or, true, a | b)
FUSED_LOCALS(xor, true, a ^ b)
FUSED_LOCALS(lsh, true, shift_left(a, b))
FUSED_LOCALS(rsh, true, shift_right(a, b))
FUSED_LOCALS(eq, true, a == b)
FUSED_LOCALS(ne, true, a != b)
FUSED_LOCALS(lt, true, a < b)
FUSED_LOCALS(le, true, a <= b)
FUSED_LOCALS(gt, true, a > b)
FUSED_LOCALS(ge, true, a >= b)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, add, true, wrap_add(a, b), if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, sub, true, wrap_sub(a, b), if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, mul, true, wrap_mul(a, b), if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, div, b != 0, wrap_div(a, b), if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, mod, b != 0, wrap_mod(a, b), if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, and, true, a & b, if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, or, true, a | b, if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, xor, true, a ^ b, if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, lsh, true, shift_left(a, b), if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, rsh, true, shift_right(a, b), if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, eq, true, a == b, if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, ne, true, a != b, if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, lt, true, a < b, if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, le, true, a <= b, if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, gt, true, a > b, if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_const01, ip[-1] - F_CONST0, 1, ge, true, a >= b, if (ip[-1] == F_CONST0) goto l_const0; goto l_const1)
FUSED_CONST(l_byte_op, ip[0], 2, add, true, wrap_add(a, b), goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, sub, true, wrap_sub(a, b), goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, mul, true, wrap_mul(a, b), goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, div, b != 0, wrap_div(a, b), goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, mod, b != 0, wrap_mod(a, b), goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, and, true, a & b, goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, or, true, a | b, goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, xor, true, a ^ b, goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, lsh, true, shift_left(a, b), goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, rsh, true, shift_right(a, b), goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, eq, true, a == b, goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, ne, true, a != b, goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, lt, true, a < b, goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, le, true, a <= b, goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, gt, true, a > b, goto l_byte)
FUSED_CONST(l_byte_op, ip[0], 2, ge, true, a >= b, goto l_byte)
FUSED_CONST(l_number_op, read_i32(ip), 5, add, true, wrap_add(a, b), goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, sub, true, wrap_sub(a, b), goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, mul, true, wrap_mul(a, b), goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, div, b != 0, wrap_div(a, b), goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, mod, b != 0, wrap_mod(a, b), goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, and, true, a & b, goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, or, true, a | b, goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, xor, true, a ^ b, goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, lsh, true, shift_left(a, b), goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, rsh, true, shift_right(a, b), goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, eq, true, a == b, goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, ne, true, a != b, goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, lt, true, a < b, goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, le, true, a <= b, goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, gt, true, a > b, goto l_number)
FUSED_CONST(l_number_op, read_i32(ip), 5, ge, true, a >= b, goto l_number)
#undef FUSED_LOCALS
#undef FUSED_CONST
// local a, then the right operand, a comparison and a conditional branch (ip at a).
#define FUSED_TEST(label, right_is_number, right, skip)                                    \
  label : {                                                                                \
    const svalue *x = fp + ip[0];                                                          \
    if (x->type == T_NUMBER && (right_is_number) && CHARGE_FUSED(4)) {                     \
      test_left = x->u.number;                                                             \
      test_right = (right);                                                                \
      ip += (skip);                                                                        \
      goto test_and_branch;                                                                \
    }                                                                                      \
    goto l_local;                                                                          \
  }
FUSED_TEST(l_test_local, fp[ip[2]].type == T_NUMBER, fp[ip[2]].u.number, 3)
FUSED_TEST(l_test_byte, true, ip[2], 3)
FUSED_TEST(l_test_number, true, read_i32(ip + 2), 6)
FUSED_TEST(l_test_const01, true, ip[1] - F_CONST0, 2)
#undef FUSED_TEST
test_and_branch: { // ip at the comparison
  bool holds;
  switch (ip[0]) {
  case F_EQ: holds = test_left == test_right; break;
  case F_NE: holds = test_left != test_right; break;
  case F_LT: holds = test_left < test_right; break;
  case F_LE: holds = test_left <= test_right; break;
  case F_GT: holds = test_left > test_right; break;
  default: holds = test_left >= test_right; break;
  }
  int branch = ip[1];
  ip += 2; // at the distance
  if (branch >= F_BBRANCH_WHEN_ZERO) CHECK_SIGNAL()
  if (holds == (branch == F_BRANCH_WHEN_NON_ZERO || branch == F_BBRANCH_WHEN_NON_ZERO))
    ip = branch >= F_BBRANCH_WHEN_ZERO ? ip - read_u16(ip) : ip + read_u16(ip);
  else
    ip += 2;
  DISPATCH();
}

l_call_other: {
  // call_other(object, name, ...) on a live object: the callee runs in this loop, and its
  // return puts the result in the target's place (EXTERN_CALL_OTHER). The name is a
  // program's string most of the time, found in the function cache by its address.
  int num_arg = *ip;
  svalue *arg = sp - num_arg + 1;
  if (num_arg >= 2 && arg[0].type == T_OBJECT && arg[1].type == T_STRING &&
      !(arg[0].u.ob->flags & O_DESTRUCTED) && !(current_object && (current_object->flags & O_DESTRUCTED))) {
    CHECK_SIGNAL()
    ip++;
    for (const char *p = arg[1].u.string; *p; p++) // names are short: no library call
      if (*p == ':') RAISE(error("Illegal function name in call_other: %s\n", arg[1].u.string));
    call_origin = ORIGIN_CALL_OTHER;
    SAVE();
    const unsigned char *callee = apply_enter(arg[1].u.string, arg[0].u.ob, num_arg - 2);
    LOAD();
    if (!callee) {
      call_origin = 0;
      release(sp--);
      release(sp);
      *sp = const0u;
      DISPATCH();
    }
    csp->extern_call = EXTERN_CALL_OTHER;
    ip = callee;
    SET_DELTA();
    DISPATCH();
  }
  instruction = F_CALL_OTHER;
  goto efun_dispatch;
}
l_efun:
  instruction = ip[-1];
  goto efun_dispatch;
l_call_extra:
  instruction = CALL_EXTRA_BASE + *ip++;
efun_dispatch: {
  if (instruction > LAST_EFUN) RAISE(undefined_instruction(instruction));
  const instr &in = instrs[instruction];
  int num_arg = in.min_arg;
  if (in.min_arg != in.max_arg) {
    num_arg = *ip++;
    if (num_arg < in.min_arg || (in.max_arg >= 0 && num_arg > in.max_arg))
      RAISE(error("Wrong number of arguments to %s()\n", in.name));
  }
  if (num_arg > 0 && in.type[0] && !(sp[1 - num_arg].type & in.type[0]))
    RAISE(bad_argument(sp + 1 - num_arg, in.type[0], 1, instruction));
  if (num_arg > 1 && in.type[1] && !(sp[2 - num_arg].type & in.type[1]))
    RAISE(bad_argument(sp + 2 - num_arg, in.type[1], 2, instruction));
  OUT(efun_table[instruction - FIRST_EFUN](num_arg, instruction));
  DISPATCH();
}
l_undefined:
  RAISE(undefined_instruction(ip[-1]));

budget_exhausted:
  SAVE();
  eval_cost_exhausted();
}
