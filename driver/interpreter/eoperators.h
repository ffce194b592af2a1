// The operators of the evaluation machine, with their full rules: arithmetic, comparison
// and equality, indexing and ranges, assignment through lvalues, the compound
// assignments, and the array, mapping and function-value constructors.
//
// Each works on the top of the value stack like an efun: it replaces its operands by the
// result. The machine inlines the common number cases and calls these for everything
// else, so each one handles every operand combination, numbers included.
#pragma once

#include <cstdint>

#include "values/svalue.h"

void f_add();      // below + top
void f_subtract(); // below - top
void f_multiply();
void f_divide();
void f_mod();
void f_and();
void f_or();
void f_xor();
void f_lsh();
void f_rsh();
void f_not();
void f_negate();
void f_compl();

// `==` / `!=` of the two top values.
int svalue_equal(const svalue *a, const svalue *b);
void f_eq();
void f_ne();
// `<`, `<=`, `>`, `>=` (the instruction says which).
void f_compare(int instruction);

void f_index();
void f_push_indexed_lvalue();
void f_range();

// Stores below into the lvalue on top: F_ASSIGN leaves the value, F_VOID_ASSIGN nothing.
void f_assign();
void f_void_assign();
// inc(x), dec(x), ++x, x++, --x, x--.
void f_inc_dec(int instruction);
// (void)+= and +=.
void f_add_eq(bool keep_result);
// -=, *=, /=, %=, &=, |=, ^=, <<=, >>=.
void f_compound_assign(int instruction);

void f_aggregate(int n);
void f_aggregate_assoc(int n);
void f_function_constructor();      // (::)
void f_this_function_constructor(); // (:this_object(),:)
void f_evaluate();                  // (*)

// Types whose values hold a reference that a release must give back.
constexpr uint16_t COUNTED_TYPES = T_STRING | T_ARRAY | T_OBJECT | T_MAPPING | T_FUNCTION | T_BUFFER;

// free_svalue, without the call for values that own nothing.
inline void release(svalue *v) {
  if (v->type & COUNTED_TYPES) free_svalue(v);
}
inline svalue number_value(int32_t n) { return {T_NUMBER, 0, {.number = n}}; }

// 32-bit wrapping arithmetic: computed unsigned, narrowed back.
inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Truncating division; the most negative number divided by -1 gives itself (the wrapped
// result) and its remainder 0. The caller has excluded a zero divisor.
inline int32_t wrap_div(int32_t a, int32_t b) { return b == -1 ? wrap_sub(0, a) : a / b; }
inline int32_t wrap_mod(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
inline int32_t shift_left(int32_t a, int32_t count) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << (count & 31));
}
inline int32_t shift_right(int32_t a, int32_t count) { return a >> (count & 31); }
