// The operators of the evaluation machine.
//
// Integers are 32-bit two's complement and wrap (computed unsigned); floats are single
// precision; a float stored into a number is truncated toward zero (float_to_number).
// Strings built by operators are new private strings, cut to the maximum string length
// (neither operand is read further than that).
#include "interpreter/eoperators.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "compiler/instrs.h"
#include "core/malloc.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mapping.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "world/object.h"

static inline svalue real_value(float f) { return {T_FLOAT, 0, {.real = f}}; }
static inline bool is_number_zero(const svalue *v) { return v->type == T_NUMBER && v->u.number == 0; }
// Indexing reads such an object as 0 and evaluate clears it from a function value, so neither
// hands a destructed object onward.
static inline bool destructed_object(const svalue *v) {
  return v->type == T_OBJECT && (v->u.ob->flags & O_DESTRUCTED);
}
// The operand as a float; the caller knows it is a number or a float.
static inline float as_float(const svalue *v) {
  return v->type == T_FLOAT ? v->u.real : static_cast<float>(v->u.number);
}

// Replaces the two top values by `result` (which owns whatever it refers to).
static void replace_two(svalue result) {
  // The top slot is released first and the one below second; the result then fills the lower slot,
  // so the stack ends one shorter. The result is built before this call, as its argument, so it
  // may still read both operands.
  release(sp);
  sp--;
  release(sp);
  *sp = result;
}

// ---- Strings ----

// A private text of `left` followed by `right`, cut to the maximum string length. When
// `block` is a private text holding `left`, it is extended in place unless another value
// holds it too.
static char *join_text(char *block, const char *left, const char *right) {
  // Each length is capped so the two sum to at most the limit: with a limit of 10, a 7-character
  // left and a 6-character right give 7 plus 3. With a block, left is already in place after the
  // resize and only right is copied.
  size_t limit = string_length_limit();
  size_t ll = strnlen(left, limit);
  size_t rl = strnlen(right, limit - ll);
  char *text = block ? mstring_resize(block, ll + rl) : new_mstring(ll + rl);
  if (!block) memcpy(text, left, ll);
  memcpy(text + ll, right, rl);
  text[ll + rl] = '\0';
  return text;
}

// The text a number or float adds to a string: the "%d" or "%f" form, made without the
// format machinery of printf (to_chars gives the same characters).
static const char *number_text(const svalue *v, char *buf, size_t size) {
  // One byte is kept for the NUL; when to_chars fails the text is empty. Examples: 42 gives "42",
  // 1.5 gives "1.500000".
  std::to_chars_result r = v->type == T_NUMBER
                               ? std::to_chars(buf, buf + size - 1, v->u.number)
                               : std::to_chars(buf, buf + size - 1, static_cast<double>(v->u.real),
                                               std::chars_format::fixed, 6);
  *(r.ec == std::errc() ? r.ptr : buf) = '\0';
  return buf;
}

// Makes `target` the string of target's text followed by `right`.
static void append_to_string(svalue *target, const char *right) {
  // A private text is handed to join_text to be resized; a shared or constant one is copied, and
  // only then released, because join_text still reads it.
  bool own = target->subtype == STRING_MALLOC;
  char *text = join_text(own ? target->u.string : nullptr, target->u.string, right);
  if (!own) free_string_svalue(target);
  *target = {T_STRING, STRING_MALLOC, {.string = text}};
}

// ---- Arithmetic ----

void f_add() {
  svalue *l = sp - 1, *r = sp;
  char buf[64];
  switch (l->type) {
  case T_NUMBER:
    // Numbers wrap: INT32_MAX + 1 gives INT32_MIN. A number with a float gives a float.
    if (r->type == T_NUMBER) return replace_two(number_value(wrap_add(l->u.number, r->u.number)));
    if (r->type == T_FLOAT) return replace_two(real_value(as_float(l) + r->u.real));
    // The number's text comes first: 5 + "x" gives "5x".
    if (r->type == T_STRING)
      return replace_two({T_STRING, STRING_MALLOC,
                          {.string = join_text(nullptr, number_text(l, buf, sizeof buf), r->u.string)}});
    break;
  case T_FLOAT:
    if (r->type == T_NUMBER || r->type == T_FLOAT) return replace_two(real_value(l->u.real + as_float(r)));
    if (r->type == T_STRING)
      return replace_two({T_STRING, STRING_MALLOC,
                          {.string = join_text(nullptr, number_text(l, buf, sizeof buf), r->u.string)}});
    break;
  case T_STRING:
    if (r->type == T_STRING) {
      // The left string is extended where it stands, so only the right one needs releasing.
      append_to_string(l, r->u.string);
      release(sp--);
      return;
    }
    if (r->type == T_NUMBER || r->type == T_FLOAT) {
      // A number or float owns nothing, so the top slot is dropped without a release: "x" + 1.5
      // gives "x1.500000".
      append_to_string(l, number_text(r, buf, sizeof buf));
      sp--;
      return;
    }
    break;
  case T_ARRAY:
    if (r->type == T_ARRAY) {
      // Neither slot is released: the result replaces the left array and the right slot is simply
      // abandoned.
      l->u.vec = add_array(l->u.vec, r->u.vec); // takes over both references
      sp--;
      return;
    }
    break;
  case T_MAPPING:
    if (r->type == T_MAPPING) return replace_two({T_MAPPING, 0, {.map = add_mapping(l->u.map, r->u.map)}});
    break;
  case T_BUFFER:
    if (r->type != T_BUFFER)
      error("Bad type argument to +. Had %s and %s.\n", type_name(l->type), type_name(r->type));
    {
      buffer *a = l->u.buf, *b = r->u.buf;
      buffer *sum = allocate_buffer(static_cast<int>(static_cast<int64_t>(a->size) + b->size > INT32_MAX
                                                        ? -1
                                                        : a->size + b->size));
      memcpy(sum->item, a->item, a->size);
      memcpy(sum->item + a->size, b->item, b->size);
      return replace_two({T_BUFFER, 0, {.buf = sum}});
    }
  }
  // Every pair not handled above breaks out of the switch to here.
  error("Bad type argument to +. Had %s and %s\n", type_name(l->type), type_name(r->type));
}

// `a - b` for arrays: subtract_array uses up the elements of its right operand, so that
// must be an array nobody else holds.
static array *array_difference(array *a, svalue *right) {
  array *b = right->u.vec;
  if (b->ref > 1) {
    array *copy = slice_array(b, 0, static_cast<int>(b->size) - 1);
    array *r = subtract_array(a, copy);
    free_vector(copy);
    return r;
  }
  array *r = subtract_array(a, b);
  free_vector(b);
  *right = const0;
  return r;
}

void f_subtract() {
  svalue *l = sp - 1, *r = sp;
  switch (l->type) {
  case T_NUMBER:
  case T_FLOAT:
    // Two numbers wrap; a float on either side gives a float: 5 - 1.5 gives 3.5.
    if (l->type == T_NUMBER && r->type == T_NUMBER)
      return replace_two(number_value(wrap_sub(l->u.number, r->u.number)));
    if (r->type == T_NUMBER || r->type == T_FLOAT) return replace_two(real_value(as_float(l) - as_float(r)));
    error("Bad right type to -\n");
  case T_ARRAY:
    if (r->type != T_ARRAY) error("Bad right type to -\n");
    return replace_two({T_ARRAY, 0, {.vec = array_difference(l->u.vec, r)}});
  default:
    error("Bad left type to -\n");
  }
}

void f_multiply() {
  svalue *l = sp - 1, *r = sp;
  if (l->type == T_NUMBER && r->type == T_NUMBER)
    return replace_two(number_value(wrap_mul(l->u.number, r->u.number)));
  // The types are bit flags, so this tests each operand against both numeric kinds; with the
  // two-number case gone, at least one is a float here.
  if ((l->type & (T_NUMBER | T_FLOAT)) && (r->type & (T_NUMBER | T_FLOAT)))
    return replace_two(real_value(as_float(l) * as_float(r)));
  if (l->type == T_MAPPING && r->type == T_MAPPING)
    return replace_two({T_MAPPING, 0, {.map = compose_mapping(l->u.map, r->u.map)}});
  bad_argument(l, T_NUMBER | T_MAPPING | T_FLOAT, 1, F_MULTIPLY);
}

void f_divide() {
  svalue *l = sp - 1, *r = sp;
  if (!(l->type & (T_NUMBER | T_FLOAT))) bad_argument(l, T_NUMBER | T_FLOAT, 1, F_DIVIDE);
  if (!(r->type & (T_NUMBER | T_FLOAT))) bad_argument(r, T_NUMBER | T_FLOAT, 2, F_DIVIDE);
  // The zero test comes before either division, for a number or float divisor alike; 0.0 and -0.0
  // both count as zero. Two numbers divide as numbers, any float makes it a float: 7 / 2.0 gives
  // 3.5.
  if (r->type == T_NUMBER ? r->u.number == 0 : r->u.real == 0.0f) error("Division by zero\n");
  if (l->type == T_NUMBER && r->type == T_NUMBER)
    return replace_two(number_value(wrap_div(l->u.number, r->u.number)));
  replace_two(real_value(as_float(l) / as_float(r)));
}

void f_mod() {
  svalue *l = sp - 1, *r = sp;
  if (l->type != T_NUMBER) bad_argument(l, T_NUMBER, 1, F_MOD);
  if (r->type != T_NUMBER) bad_argument(r, T_NUMBER, 2, F_MOD);
  if (r->u.number == 0) error("Modulus by zero.\n");
  replace_two(number_value(wrap_mod(l->u.number, r->u.number)));
}

// The two numbers of a bitwise operator, checked.
static void check_numbers(int instruction) {
  // The left operand is checked first, so when both are wrong it is the one reported.
  if (sp[-1].type != T_NUMBER) bad_argument(sp - 1, T_NUMBER, 1, instruction);
  if (sp->type != T_NUMBER) bad_argument(sp, T_NUMBER, 2, instruction);
}

void f_and() {
  // Two arrays intersect instead; intersect_array takes over both references, so the result just
  // overwrites the lower slot.
  if (sp->type == T_ARRAY && sp[-1].type == T_ARRAY) {
    array *r = intersect_array(sp[-1].u.vec, sp->u.vec); // takes over both references
    sp--;
    sp->u.vec = r;
    return;
  }
  check_numbers(F_AND);
  replace_two(number_value(sp[-1].u.number & sp->u.number));
}

void f_or() {
  check_numbers(F_OR);
  replace_two(number_value(sp[-1].u.number | sp->u.number));
}

void f_xor() {
  check_numbers(F_XOR);
  replace_two(number_value(sp[-1].u.number ^ sp->u.number));
}

void f_lsh() {
  check_numbers(F_LSH);
  replace_two(number_value(shift_left(sp[-1].u.number, sp->u.number)));
}

void f_rsh() {
  check_numbers(F_RSH);
  replace_two(number_value(shift_right(sp[-1].u.number, sp->u.number)));
}

void f_not() {
  // Only the number 0 counts as false: !0.0 and !"" both give 0. The test is taken before the
  // release, which may free the value.
  bool zero = is_number_zero(sp);
  release(sp);
  *sp = zero ? const1 : const0;
}

void f_negate() {
  // Negation wraps like subtraction from 0, so -INT32_MIN stays INT32_MIN.
  if (sp->type == T_NUMBER)
    *sp = number_value(wrap_sub(0, sp->u.number));
  else if (sp->type == T_FLOAT)
    sp->u.real = -sp->u.real;
  else
    error("Bad argument to unary minus\n");
}

void f_compl() {
  if (sp->type != T_NUMBER) error("Bad argument to ~\n");
  *sp = number_value(~sp->u.number);
}

// ---- Comparison ----

int svalue_equal(const svalue *a, const svalue *b) {
  // Two numbers compare exactly. A number and a float (the only pair whose type bits join to both)
  // compare as floats, so 1 == 1.0 holds, and so does 16777217 == 16777216.0, which the float
  // cannot tell apart.
  if (a->type == T_NUMBER && b->type == T_NUMBER) return a->u.number == b->u.number;
  if ((a->type | b->type) == (T_NUMBER | T_FLOAT) || (a->type == T_FLOAT && b->type == T_FLOAT))
    return as_float(a) == as_float(b);
  // Otherwise differing types are unequal: 0 == "" gives 0.
  if (a->type != b->type) return 0;
  switch (a->type) {
  case T_STRING:
    // Strings compare by content, the same pointer being a quick yes; arrays, objects and mappings
    // only by identity, so two arrays with equal elements are unequal.
    return a->u.string == b->u.string || strcmp(a->u.string, b->u.string) == 0;
  case T_ARRAY:
    return a->u.vec == b->u.vec;
  case T_OBJECT:
    return a->u.ob == b->u.ob;
  case T_MAPPING:
    return a->u.map == b->u.map;
  default: // function values and buffers never compare equal
    return 0;
  }
}

void f_eq() { replace_two(number_value(svalue_equal(sp - 1, sp))); }

void f_ne() { replace_two(number_value(!svalue_equal(sp - 1, sp))); }

template <typename T> static bool compare_by(int instruction, T a, T b) {
  // Any instruction other than F_LT, F_LE and F_GT compares with >=.
  switch (instruction) {
  case F_LT:
    return a < b;
  case F_LE:
    return a <= b;
  case F_GT:
    return a > b;
  default:
    return a >= b;
  }
}

void f_compare(int instruction) {
  svalue *l = sp - 1, *r = sp;
  bool result;
  // A numeric left side needs a numeric right side; two numbers compare exactly, any float makes
  // both floats. Strings compare by the sign of strcmp against 0, so "abc" < "abd" holds.
  if (l->type == T_NUMBER || l->type == T_FLOAT) {
    if (!(r->type & (T_NUMBER | T_FLOAT))) bad_argument(r, T_NUMBER | T_FLOAT, 2, instruction);
    if (l->type == T_NUMBER && r->type == T_NUMBER)
      result = compare_by(instruction, l->u.number, r->u.number);
    else
      result = compare_by(instruction, as_float(l), as_float(r));
  } else if (l->type == T_STRING) {
    if (r->type != T_STRING) bad_argument(r, T_STRING, 2, instruction);
    result = compare_by(instruction, strcmp(l->u.string, r->u.string), 0);
  } else {
    bad_argument(l, T_NUMBER | T_STRING | T_FLOAT, 1, instruction);
  }
  replace_two(number_value(result));
}

// ---- Indexing and ranges ----

// The element the index selects, copied; a destructed object reads as 0.
static void replace_by_element(const svalue *element) {
  // The element is copied before replace_two, because it may live inside the subject that
  // replace_two releases and frees.
  svalue v;
  if (destructed_object(element))
    v = const0;
  else
    assign_svalue_no_free(&v, element);
  replace_two(v);
}

void f_index() {
  svalue *subject = sp - 1, *index = sp;
  switch (subject->type) {
  case T_MAPPING:
    return replace_by_element(find_in_mapping(subject->u.map, index));
  case T_BUFFER: {
    if (index->type != T_NUMBER) error("Indexing a buffer with an illegal type.\n");
    int32_t i = index->u.number;
    buffer *b = subject->u.buf;
    if (i < 0 || static_cast<uint32_t>(i) >= b->size) error("Buffer index out of bounds.\n");
    // A byte reads as a number from 0 to 255.
    return replace_two(number_value(b->item[i]));
  }
  case T_STRING: {
    if (index->type != T_NUMBER) error("Indexing a string with an illegal type.\n");
    int32_t i = index->u.number;
    const char *s = subject->u.string;
    // The index may equal the length: the terminating NUL, read as 0.
    if (i < 0 || strnlen(s, static_cast<size_t>(i)) < static_cast<size_t>(i))
      error("String index out of bounds.\n");
    // strnlen stops at i, so only a string shorter than i fails the test above: for "abc", 3 reads
    // the NUL as 0 and 4 is out of bounds. The byte is read unsigned, so values above 127 stay
    // positive.
    return replace_two(number_value(static_cast<unsigned char>(s[i])));
  }
  default:
    break;
  }
  // Negative indexes are refused before the unsigned conversion; arrays and function values alike
  // need a number.
  if (index->type != T_NUMBER || index->u.number < 0) error("Illegal index\n");
  uint32_t i = static_cast<uint32_t>(index->u.number);
  switch (subject->type) {
  case T_ARRAY:
    if (i >= subject->u.vec->size) error("Index out of bounds\n");
    return replace_by_element(&subject->u.vec->item[i]);
  case T_FUNCTION:
    if (i > 1) error("Function variables may only be indexed with 0 or 1.\n");
    // Index 0 is the function value's object part, 1 its function part.
    return replace_by_element(i ? &subject->u.fp->fun : &subject->u.fp->obj);
  default:
    error("Indexing on illegal type.\n");
  }
}

// Where a byte reference points when the stack held the buffer's only reference.
static unsigned char global_lvalue_byte;

void f_push_indexed_lvalue() {
  svalue *subject = sp - 1, *index = sp;
  svalue ref;
  // The count is read while the subject is still on the stack, so a count of 1 means the stack
  // slot is its only holder.
  uint32_t holders; // references to the subject's container
  if (subject->type == T_MAPPING) {
    svalue *slot = find_for_insert(subject->u.map, index, 0);
    if (!slot) mapping_too_large();
    ref = {T_LVALUE, 0, {.lvalue = slot}};
    holders = subject->u.map->ref;
  } else {
    if (index->type != T_NUMBER || index->u.number < 0) error("Illegal index\n");
    uint32_t i = static_cast<uint32_t>(index->u.number);
    switch (subject->type) {
    case T_ARRAY:
      if (i >= subject->u.vec->size) error("Index out of bounds\n");
      ref = {T_LVALUE, 0, {.lvalue = &subject->u.vec->item[i]}};
      holders = subject->u.vec->ref;
      break;
    case T_STRING:
      error("Vesk strings (in Orvik) are not mutable (maybe later).\n");
    case T_BUFFER:
      if (i >= subject->u.buf->size) error("Buffer index out of bounds.\n");
      ref = {T_LVALUE_BYTE, 0, {.lvalue_byte = &subject->u.buf->item[i]}};
      holders = subject->u.buf->ref;
      break;
    case T_FUNCTION:
      if (i > 1) error("Function variables may only be indexed with 0 or 1.\n");
      ref = {T_LVALUE, 0, {.lvalue = i ? &subject->u.fp->fun : &subject->u.fp->obj}};
      holders = subject->u.fp->ref;
      break;
    default:
      error("Indexing on illegal type.\n");
    }
  }
  release(index);
  sp--;
  // With nobody else holding the subject, the reference must outlive it: it points at a
  // copy, and the assignment through it has no lasting effect.
  if (holders == 1) {
    if (ref.type == T_LVALUE) {
      // global_lvalue_temp and global_lvalue_byte are each one shared slot: every such reference
      // made overwrites what the previous one pointed at. The copy must be taken before the
      // subject is released below, since that release frees the container.
      assign_svalue(&global_lvalue_temp, ref.u.lvalue);
      ref.u.lvalue = &global_lvalue_temp;
    } else {
      global_lvalue_byte = *ref.u.lvalue_byte;
      ref.u.lvalue_byte = &global_lvalue_byte;
    }
  }
  release(sp);
  *sp = ref;
}

// Bounds of a string or buffer range of length `len`, from-end counting applied; false
// when the range is empty.
static bool range_bounds(int64_t len, int64_t &from, int64_t &to) {
  // Negative bounds count from the end and stop at 0; an end past the last element is cut back.
  // With len 5: -2..10 becomes 3..4, -7..1 becomes 0..1, and 5..9 or 3..2 is empty.
  if (from < 0 && (from += len) < 0) from = 0;
  if (to < 0 && (to += len) < 0) to = 0;
  if (from >= len || to < from) return false;
  if (to >= len) to = len - 1;
  return true;
}

void f_range() {
  svalue *subject = sp - 2;
  if (sp[-1].type != T_NUMBER) error("Start of range [ .. ] interval must be a number.\n");
  if (sp->type != T_NUMBER) error("End of range [ .. ] interval must be a number.\n");
  int64_t from = sp[-1].u.number, to = sp->u.number;
  svalue result;
  switch (subject->type) {
  case T_STRING: {
    const char *s = subject->u.string;
    if (!range_bounds(static_cast<int64_t>(strlen(s)), from, to)) {
      result = {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>("")}};
      break;
    }
    size_t n = static_cast<size_t>(to - from + 1);
    // Here 0 <= from <= to < len, so the copy has to - from + 1 characters: "hello"[1..3] gives
    // "ell".
    result = {T_STRING, STRING_MALLOC, {.string = mstring_copy_n(s + from, n)}};
    break;
  }
  case T_BUFFER: {
    buffer *b = subject->u.buf;
    buffer *r;
    if (!range_bounds(b->size, from, to)) {
      r = null_buffer();
    } else {
      r = allocate_buffer(static_cast<int>(to - from + 1));
      memcpy(r->item, b->item + from, r->size);
    }
    result = {T_BUFFER, 0, {.buf = r}};
    break;
  }
  case T_ARRAY:
    // Array bounds go to slice_array as they are, without range_bounds.
    result = {T_ARRAY, 0, {.vec = slice_array(subject->u.vec, static_cast<int>(from), static_cast<int>(to))}};
    break;
  default:
    error("Bad argument to [ .. ] range operator.\n");
  }
  sp -= 2; // the bounds are numbers
  // The subject is released only after the result has copied from it.
  release(sp);
  *sp = result;
}

// ---- Assignment ----

void f_assign() {
  // The value stays on the stack as the expression's result and only the reference is dropped. A
  // byte keeps the low 8 bits of a number, so 300 stores 44; any other type stores 0.
  if (sp->type == T_LVALUE) {
    assign_svalue(sp->u.lvalue, sp - 1);
  } else if (sp->type == T_LVALUE_BYTE) {
    *sp->u.lvalue_byte = sp[-1].type == T_NUMBER ? static_cast<unsigned char>(sp[-1].u.number) : 0;
  } else {
    bad_arg(1, F_ASSIGN);
  }
  sp--;
}

void f_void_assign() {
  if (sp->type == T_LVALUE) {
    svalue *target = sp->u.lvalue;
    svalue *value = --sp;
    if (value->type == T_INVALID) { // a variable sscanf did not reach keeps its value
      sp--;
    } else if (value->type == T_STRING && value->subtype == STRING_CONSTANT) {
      assign_svalue(target, value);
      sp--;
    } else { // moved, not copied
      // The stack's reference passes to the target, so no count changes; the old value is released
      // only once the target holds the new one.
      svalue old = *target;
      *target = *sp--;
      release(&old);
    }
  } else if (sp->type == T_LVALUE_BYTE) {
    *sp->u.lvalue_byte = sp[-1].type == T_NUMBER ? static_cast<unsigned char>(sp[-1].u.number) : 0;
    sp--;
    // The value is still released, since a non-number stored as 0 may own something.
    release(sp--);
  } else {
    bad_arg(1, F_VOID_ASSIGN);
  }
}

// Increment and decrement. A byte of a buffer counts modulo 256.
void f_inc_dec(int instruction) {
  bool up = instruction == F_INC || instruction == F_PRE_INC || instruction == F_POST_INC;
  const char *refusal = up ? "++ of non-numeric argument\n" : "-- of non-numeric argument\n";
  svalue old, now;
  if (sp->type == T_LVALUE) {
    svalue *target = sp->u.lvalue;
    old = *target;
    // Numbers wrap, INT32_MAX + 1 giving INT32_MIN; floats step by 1.0.
    if (target->type == T_NUMBER)
      *target = number_value(up ? wrap_add(target->u.number, 1) : wrap_sub(target->u.number, 1));
    else if (target->type == T_FLOAT)
      target->u.real += up ? 1.0f : -1.0f;
    else
      error("%s", refusal);
    now = *target;
  } else if (sp->type == T_LVALUE_BYTE) {
    unsigned char *byte = sp->u.lvalue_byte;
    // A byte steps modulo 256: 255 + 1 gives 0 and 0 - 1 gives 255.
    old = number_value(*byte);
    *byte = static_cast<unsigned char>(up ? *byte + 1 : *byte - 1);
    now = number_value(*byte);
  } else {
    error("%s", refusal);
  }
  // The prefix forms leave the new value, the postfix forms the old one, in the reference's slot;
  // the plain forms only pop it. Both copies are numbers or floats, so no references are counted.
  switch (instruction) {
  case F_PRE_INC:
  case F_PRE_DEC:
    *sp = now;
    break;
  case F_POST_INC:
  case F_POST_DEC:
    *sp = old;
    break;
  default:
    sp--;
  }
}

static const char *const number_rhs_refusal =
    "Left hand side of += is a number (or zero); right side is not a number.\n";

void f_add_eq(bool keep_result) {
  int instruction = keep_result ? F_ADD_EQ : F_VOID_ADD_EQ;
  svalue *right = sp - 1;
  svalue result;
  if (sp->type == T_LVALUE_BYTE) {
    if (right->type != T_NUMBER) error("%s", number_rhs_refusal);
    // The sum is cut to a byte: 250 += 10 stores 4.
    unsigned char *byte = sp->u.lvalue_byte;
    *byte = static_cast<unsigned char>(*byte + right->u.number);
    result = number_value(*byte);
  } else {
    if (sp->type != T_LVALUE) bad_arg(1, instruction);
    svalue *target = sp->u.lvalue;
    char buf[64];
    switch (target->type) {
    case T_STRING:
      if (right->type == T_STRING)
        append_to_string(target, right->u.string);
      else if (right->type == T_NUMBER || right->type == T_FLOAT)
        append_to_string(target, number_text(right, buf, sizeof buf));
      else
        error("Bad type argument to +=. Had %s and %s\n", type_name(target->type), type_name(right->type));
      break;
    case T_NUMBER:
      // A number target plus a float stays a number, truncated: 3 += 1.7 stores 4.
      if (right->type == T_NUMBER)
        *target = number_value(wrap_add(target->u.number, right->u.number));
      else if (right->type == T_FLOAT)
        *target = number_value(float_to_number(as_float(target) + right->u.real));
      else
        error("%s", number_rhs_refusal);
      break;
    case T_FLOAT:
      if (!(right->type & (T_NUMBER | T_FLOAT))) error("%s", number_rhs_refusal);
      target->u.real += as_float(right);
      break;
    case T_BUFFER: {
      if (right->type != T_BUFFER) bad_argument(right, T_BUFFER, 2, instruction);
      buffer *a = target->u.buf, *b = right->u.buf;
      int64_t n = static_cast<int64_t>(a->size) + b->size;
      // The sum goes into a new buffer and the target's old one is freed; the right buffer is
      // released with its slot below.
      buffer *sum = allocate_buffer(n > INT32_MAX ? -1 : static_cast<int>(n));
      memcpy(sum->item, a->item, a->size);
      memcpy(sum->item + a->size, b->item, b->size);
      free_buffer(a);
      target->u.buf = sum;
      break;
    }
    // The right slot becomes 0 after add_array since its reference is taken, so the release below
    // does nothing.
    case T_ARRAY:
      if (right->type != T_ARRAY) bad_argument(right, T_ARRAY, 2, instruction);
      target->u.vec = add_array(target->u.vec, right->u.vec); // takes over both references
      *right = const0;
      break;
    case T_MAPPING:
      if (right->type != T_MAPPING) bad_argument(right, T_MAPPING, 2, instruction);
      // absorb_mapping changes the target mapping itself; the right mapping stays with its slot
      // and is released below.
      absorb_mapping(target->u.map, right->u.map);
      break;
    default:
      bad_arg(1, instruction);
    }
    // The result copy, with its own reference, is taken before the right operand is released.
    if (keep_result) assign_svalue_no_free(&result, target);
  }
  sp--; // the reference owns nothing
  release(sp);
  // The expression form leaves the result in the right operand's slot; the statement form pops
  // that slot too.
  if (keep_result)
    *sp = result;
  else
    sp--;
}

// -=, *=, /=, %= and the bitwise compound assignments. The target's new value (for *= and
// /= of a number by a float, that number as a float) replaces the right operand.
void f_compound_assign(int instruction) {
  if (sp->type != T_LVALUE) bad_arg(1, instruction);
  svalue *target = sp->u.lvalue;
  svalue *right = sp - 1;
  bool right_number = right->type == T_NUMBER, right_float = right->type == T_FLOAT;
  const char *name = query_instr_name(instruction);
  bool float_result = false; // *= and /= of a number target by a float
  switch (instruction) {
  case F_SUB_EQ:
    if (target->type == T_NUMBER || target->type == T_FLOAT) {
      if (!right_number && !right_float)
        error("Left hand side of -= is a number (or zero); right side is not a number.\n");
      // A float target stays a float. A number target minus a float is truncated and, unlike *=
      // and /=, its expression value stays a number: 5 -= 1.5 stores 3.
      if (target->type == T_FLOAT)
        target->u.real -= as_float(right);
      else if (right_number)
        *target = number_value(wrap_sub(target->u.number, right->u.number));
      else
        *target = number_value(float_to_number(as_float(target) - right->u.real));
    } else if (target->type == T_ARRAY) {
      if (right->type != T_ARRAY) error("Left hand side of -= is an array, right hand side is not.\n");
      array *old = target->u.vec;
      // array_difference uses up or copies the right array but not the old target, which is freed
      // here once replaced.
      target->u.vec = array_difference(old, right);
      free_vector(old);
    } else {
      error("Bad left type to -=\n");
    }
    break;
  case F_MULT_EQ:
    if (target->type == T_NUMBER) {
      if (right_number) {
        *target = number_value(wrap_mul(target->u.number, right->u.number));
      } else if (right_float) {
        *target = number_value(float_to_number(as_float(target) * right->u.real));
        // n = 5; n *= 1.5 stores 7, and the expression's value is 7.0.
        float_result = true;
      } else {
        error("Bad right type to *=\n");
      }
    } else if (target->type == T_FLOAT) {
      if (!right_number && !right_float) error("Bad right type to *=\n");
      target->u.real *= as_float(right);
    } else if (target->type == T_MAPPING) {
      if (right->type != T_MAPPING) error("Bad right type to *=\n");
      // The composed mapping is made before the old one is freed, since compose_mapping reads it.
      mapping *composed = compose_mapping(target->u.map, right->u.map);
      free_mapping(target->u.map);
      target->u.map = composed;
    } else {
      error("Bad left type to *=\n");
    }
    break;
  case F_DIV_EQ:
    if (target->type == T_NUMBER) {
      if (right_number) {
        if (right->u.number == 0) error("Division by 0nn\n");
        *target = number_value(wrap_div(target->u.number, right->u.number));
      } else if (right_float) {
        if (right->u.real == 0.0f) error("Division by 0.nr\n");
        *target = number_value(float_to_number(as_float(target) / right->u.real));
        float_result = true;
      } else {
        error("Bad right type to /=\n");
      }
    } else if (target->type == T_FLOAT) {
      // For a float target the zero test depends on the divisor's type; the quotient stays a
      // float.
      if (right_number) {
        if (right->u.number == 0) error("Division by 0rn\n");
      } else if (right_float) {
        if (right->u.real == 0.0f) error("Division by 0.rr\n");
      } else {
        error("Bad right type to /=\n");
      }
      target->u.real /= as_float(right);
    } else {
      error("Bad left type to /=\n");
    }
    break;
  default: // %= and the bitwise ones: numbers only
    if (target->type != T_NUMBER) error("Bad left type to %s\n", name);
    if (!right_number) error("Bad right type to %s\n", name);
    {
      int32_t a = target->u.number, b = right->u.number, r;
      switch (instruction) {
      case F_MOD_EQ:
        if (b == 0) error("Division by 0\n");
        r = wrap_mod(a, b);
        break;
      case F_AND_EQ:
        r = a & b;
        break;
      case F_OR_EQ:
        r = a | b;
        break;
      case F_XOR_EQ:
        r = a ^ b;
        break;
      case F_LSH_EQ:
        r = shift_left(a, b);
        break;
      default:
        r = shift_right(a, b);
      }
      *target = number_value(r);
    }
  }
  // The right operand is released only after the target has been computed from it.
  sp--; // the reference owns nothing
  release(sp);
  // For a flagged *= or /= the stored number is pushed as a float; otherwise a counted copy of the
  // target.
  if (float_result)
    *sp = real_value(static_cast<float>(target->u.number));
  else
    assign_svalue_no_free(sp, target);
}

// ---- Constructors ----

void f_aggregate(int n) {
  // With no elements the array takes a slot above the current top, so room for one more is checked
  // first.
  if (n == 0) check_stack_room(1);
  array *a = allocate_array(n);
  svalue *first = sp - n + 1;
  // The values are moved bit for bit, references included, so the stack slots are dropped without
  // release: for n = 3 the three top slots become one array slot.
  if (n) memcpy(static_cast<void *>(a->item), first, sizeof(svalue) * n);
  sp = first;
  *sp = {T_ARRAY, 0, {.vec = a}};
}

void f_aggregate_assoc(int n) {
  if (n == 0) check_stack_room(1);
  svalue *first = sp - n + 1;
  // Every source slot is released after the mapping is built, so whatever the mapping keeps it
  // must hold by its own references; sp ends one below first and the mapping goes into first.
  mapping *m = load_mapping_from_aggregate(first, n);
  while (sp >= first) release(sp--);
  *++sp = {T_MAPPING, 0, {.map = m}};
}

// The user id a new function value is owned by: the maker's effective one, else its own.
static userid *function_owner() {
  if (!current_object) return nullptr;
  return current_object->euid ? current_object->euid : current_object->uid;
}

void f_function_constructor() {
  // Both operands are released by replace_two after make_funp has read them.
  funp *f = make_funp(sp - 1, sp, function_owner());
  replace_two({T_FUNCTION, 0, {.fp = f}});
}

void f_this_function_constructor() {
  svalue ob = const0;
  // A destructed or missing current object gives a function value with 0 as its object part; ob is
  // a plain local and is not released.
  if (current_object && !(current_object->flags & O_DESTRUCTED)) ob = {T_OBJECT, 0, {.ob = current_object}};
  funp *f = make_funp(&ob, sp, function_owner());
  release(sp);
  *sp = {T_FUNCTION, 0, {.fp = f}};
}

void f_evaluate() {
  if (sp->type != T_FUNCTION) bad_argument(sp, T_FUNCTION, 1, F_EVALUATE);
  // One slot becomes two, so room is checked first.
  check_stack_room(1);
  funp *f = sp->u.fp;
  if (destructed_object(&f->obj)) {
    // A destructed object part is cleared in the function value itself, so later evaluations see 0
    // there too.
    free_svalue(&f->obj);
    f->obj = const0n;
  }
  svalue ob, fun;
  // Both parts are copied with their own references before free_funp drops the stack's one, which
  // may free f; the object part ends below the function part.
  assign_svalue_no_free(&ob, &f->obj);
  assign_svalue_no_free(&fun, &f->fun);
  free_funp(f);
  *sp = ob;
  *++sp = fun;
}
