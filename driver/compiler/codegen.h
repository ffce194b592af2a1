// Code generation and declarations: what the grammar's actions call.
//
// Code is appended to the current block (the function code, or the initialisation code of
// global variables while an initialiser is compiled). Every expression carries its type,
// whether it compiled to a single literal, and where its code starts; an lvalue also where
// its code ends, so that an assignment can move it behind its right side.
#pragma once

#include <cstdint>
#include <string>

struct function;

// ---- Expression values ----

enum lvalue_kind : uint8_t { LV_NONE, LV_GLOBAL, LV_LOCAL, LV_INDEXED, LV_RANGE };

struct expr_value {
  uint16_t type;
  bool is_const;
  lvalue_kind kind; // for an Lvalue: which push ends its code
  int start;        // code offset where its code starts
  int end;          // for an Lvalue: code offset where its code ends
};

// A case label's value.
struct case_value {
  bool is_string;
  int32_t number;
  char *string; // shared string, for a string label
};

// ---- Compiler state shared with the grammar ----

extern int exact_types;  // declared type of the function being compiled, 0 when none
extern int current_type; // type word with modifiers of the declaration being read
extern int current_block;

// ---- Emitting ----

int code_size();
unsigned char *code_at(int offset);
void ins_byte(int b);
void ins_short(int v);
void ins_f_byte(int instruction);
void ins_number(int32_t n);
void ins_real(float f);
void upd_short(int offset, int value);

// ---- Compiler stack ----

void push_explicit(int value);
// Set once the compiler stack overflowed: the parse must end.
bool compile_aborted();
void push_address();
int pop_address();

// ---- Types ----

bool compatible_types(int t1, int t2);
void type_error(const char *message, int type);

// ---- Declarations ----

int define_new_function(const char *name, int num_arg, int num_local, int offset, int flags,
                        int type);
void define_variable(const char *name, int type, int hidden);
int verify_declared(const char *name); // the variable's index, or -1
int store_prog_string(const char *text);
void free_prog_string(int index);
// The slot of the constant string a + b, given the slots of a and b (whose uses it takes
// over); for constant folding. Folding a long sum of literals takes time linear in its
// length: the joined text is entered in the table only once it is complete, when
// finish_string_join is called (the table does so itself whenever it needs the slot).
int join_prog_strings(int ia, int ib);
void finish_string_join();

// Functions.
void start_function(const char *name, int type);
void add_argument(const char *name, int type);
void declare_function(const char *name, int type);
void end_function_prototype();
void end_function_body(const char *name, int type);
void reset_function_state();

// Globals and locals.
void new_declaration();
void declare_global(const char *name, int type);
void start_global_initializer();
void end_global_initializer(const char *name, int type, const expr_value &value);
int declare_local(const char *name, int type);
void end_local_initializer(int index, const char *name, int type, const expr_value &value);

// Resolves an entry by name (plain, "::name" or "prefix::name") among the inherited
// programs; true when found (the entry then designates the inherited function).
bool find_inherited(function *entry);

// Inheritance: false when the parse must stop (the inherited file is not loaded).
bool inherit_program(const char *file, int modifiers);

// ---- Expressions ----

expr_value number_literal(int32_t n);
expr_value real_literal(float f);
expr_value string_literal(const char *text);
expr_value string_constant(int index); // the string in that slot of the table
expr_value global_lvalue(const char *name);
expr_value local_lvalue(int index);
expr_value indexed_lvalue(const expr_value &subject, const expr_value &index);
expr_value range_value(const expr_value &subject, const expr_value &from, const expr_value &to);
expr_value lvalue_as_value(const expr_value &lvalue);
expr_value assignment(const expr_value &lvalue, int op, const expr_value &rhs);
expr_value binary_op(int op, const expr_value &a, const expr_value &b);
expr_value unary_op(int op, const expr_value &e);
expr_value increment(int op, const expr_value &lvalue); // F_PRE_INC etc.
expr_value cast(int type, const expr_value &e);
void discard_value();
// Starts a conditional construct: a branch on the condition (inverted when a trailing
// `!` was removed) with a placeholder; returns the placeholder's offset.
int branch_on_condition(bool jump_when_true);
void patch_forward(int operand_offset);           // distance to the current offset
void start_conditional_rest(int *placeholder);   // ?: and if/else: branch past, patch
expr_value conditional_expr(const expr_value &cond, const expr_value &a, const expr_value &b);
int start_logical(int op);                        // || and &&: returns the placeholder
expr_value end_logical(int placeholder, const expr_value &a, const expr_value &b);
expr_value comma_expr(const expr_value &a, const expr_value &b);

// Calls. Arguments' types go on the argument-type stack as they are compiled.
void add_arg_type(int type);
void pop_arg_types(int n);
expr_value efun_call(int instruction, const char *name, int num_arg, int start);
int efun_override(const char *name); // efun::name: the instruction, or -1
void start_simul_efun_call(const function *entry);
expr_value simul_efun_call(const function *entry, int num_arg, int start);
expr_value local_function_call(int index, int num_arg, int start);
expr_value named_function_call(const char *name, int num_arg, int start);
void start_call_other(const char *name);
expr_value call_other_call(int num_arg, int start);
expr_value evaluate_call(int num_arg, int start);

// Other primaries.
expr_value function_value(const expr_value *object, const expr_value &fun, int start);
expr_value aggregate(int n, int start);
expr_value aggregate_assoc(int pairs, int start);
int start_catch();
expr_value end_catch(int placeholder, int start);
int start_result_vars();
void note_result_var(const expr_value &lvalue);
expr_value end_result_vars(int instruction, int first, int num_vars, int start);
expr_value time_expression(int start);

// ---- Statements ----

void expression_statement();
int if_condition();                  // returns the placeholder
int if_else(int placeholder);        // returns the new placeholder
void end_if(int placeholder);
void return_statement(const expr_value *value);

void start_loop();
int loop_condition_start();
void set_aside_condition(int start);
void set_aside_increment(int start);
int start_loop_body();                           // returns the offset of the jump to the test
void end_while(int jump);
void end_for(int jump, bool has_condition);
int start_do_body();
void end_do(int body, int test);
void break_statement();
void continue_statement();

void start_switch();
void case_label(const case_value &v);
void case_range(const case_value &a, const case_value &b);
void default_label();
void end_switch();

// Bytes of break-address stack the function being compiled needs, and their reset.
int max_break_stack_need();
void reset_break_stack_need();

// The declared argument types of function `index` of the program being compiled, or null.
const uint16_t *argument_types_of(int index);
std::string get_two_types(int t1, int t2);
