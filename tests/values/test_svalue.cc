/*
 * Tests the value layer: how copies follow the string subtype, assignment from a source inside the
 * destination, marked zeros, type names, stack pushes and overflow, function records, and the text
 * made by svalue_to_string. The Values fixture records net allocations and shared-string counts in
 * SetUp and checks them again after reset_machine in TearDown, so each test must give back every
 * array, mapping, string and record it makes. The helpers printed, number and constant build and
 * render the values the cases use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/malloc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "support.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mapping.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "values/svalue.h"

namespace {

class Values : public ::testing::Test {
protected:
  void SetUp() override {
    init_test_driver();
    // Net allocations, allocs minus frees, so blocks made and freed inside a test cancel out.
    allocs_before = malloc_stats.allocs - malloc_stats.frees;
    strings_before = str_stats;
  }
  void TearDown() override {
    // reset_machine runs before the checks so that whatever it releases is counted.
    reset_machine();
    // Everything a test made is given back.
    EXPECT_EQ(malloc_stats.allocs - malloc_stats.frees, allocs_before);
    EXPECT_EQ(str_stats.num_distinct, strings_before.num_distinct);
    EXPECT_EQ(str_stats.allocd_strings, strings_before.allocd_strings);
  }
  unsigned long allocs_before = 0;
  string_stats strings_before{};
};

std::string printed(const svalue *v, int indent = 0) {
  // Starts with an 8-byte buffer, so svalue_to_string must grow it through buf and size for longer
  // output; the final buffer is copied out and freed.
  int size = 8;
  char *buf = static_cast<char *>(xalloc(size));
  buf[0] = '\0';
  svalue_to_string(v, &buf, &size, indent, 0, 0);
  std::string text = buf;
  xfree(buf);
  return text;
}

svalue number(int n) { return {T_NUMBER, 0, {.number = n}}; }
// The value points at static text under STRING_CONSTANT; the tests expect freeing such a value to
// leave the text untouched.
svalue constant(const char *s) { return {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>(s)}}; }

TEST_F(Values, CopyingStringsFollowsTheirSubtype) {
  static const char text[] = "some constant text";
  svalue c = constant(text);
  svalue copy;
  // Copying a constant makes a shared string: the subtype becomes STRING_SHARED and the text
  // enters the shared table.
  assign_svalue_no_free(&copy, &c);
  EXPECT_EQ(copy.subtype, STRING_SHARED);
  EXPECT_STREQ(copy.u.string, text);
  EXPECT_EQ(findstring(text), copy.u.string);
  svalue second;
  assign_svalue_no_free(&second, &copy); // a shared copy takes a reference
  EXPECT_EQ(second.u.string, copy.u.string);
  // Copying a shared string takes a second reference to the same block.
  EXPECT_EQ(shared_string_refs(copy.u.string), 2u);
  free_svalue(&second);
  free_svalue(&copy);
  // After both frees the block is gone and the static source is unchanged.
  EXPECT_EQ(findstring(text), nullptr);
  EXPECT_STREQ(text, "some constant text");

  // A private string is shared under its count: the copy is the same block, and it lives
  // until the last value holding it goes.
  mstring_counters before = mstring_stats;
  svalue m = {T_STRING, STRING_MALLOC, {.string = mstring_copy("private")}};
  svalue mcopy;
  assign_svalue_no_free(&mcopy, &m);
  EXPECT_EQ(mcopy.subtype, STRING_MALLOC);
  EXPECT_EQ(mcopy.u.string, m.u.string);
  // The snapshot predates mstring_copy, so + 1 is that one block; the copy added none.
  EXPECT_EQ(mstring_stats.count, before.count + 1);
  free_svalue(&m);
  // m's free only lowered the count from 2, so the copy's text is still readable.
  EXPECT_STREQ(mcopy.u.string, "private");
  free_svalue(&mcopy);
  EXPECT_EQ(mstring_stats.count, before.count);
  EXPECT_EQ(mstring_stats.bytes, before.bytes);
}

TEST_F(Values, AssignKeepsASourceThatLivesInTheDestination) {
  // The only reference to the array is the destination; the source is its element.
  array *a = allocate_array(1);
  a->item[0] = {T_STRING, STRING_MALLOC, {.string = mstring_copy("inner")}};
  svalue holder = {T_ARRAY, 0, {.vec = a}};
  // Passes only if the element is copied before the old value of holder is released, since that
  // release drops the array's only reference and with it the element.
  assign_svalue(&holder, &a->item[0]);
  EXPECT_EQ(holder.type, T_STRING);
  EXPECT_STREQ(holder.u.string, "inner");
  free_svalue(&holder);
}

// const0u is marked undefined and const0n null; plain 0 and 1 are neither.
TEST_F(Values, MarkedZeros) {
  struct {
    const svalue *v;
    bool undefined, null;
  } cases[] = {{&const0, false, false}, {&const1, false, false}, {&const0u, true, false},
               {&const0n, false, true}};
  for (auto &c : cases) {
    EXPECT_EQ(undefinedp(c.v), c.undefined);
    EXPECT_EQ(nullp(c.v), c.null);
  }
  // A null object pushes a null-marked zero, and push_undefined pushes an undefined one.
  push_object(nullptr);
  EXPECT_TRUE(nullp(sp));
  push_undefined();
  EXPECT_TRUE(undefinedp(sp));
}

TEST_F(Values, TypeNames) {
  struct {
    int type;
    const char *name;
  } cases[] = {{T_NUMBER, "int"},       {T_STRING, "string"},    {T_ARRAY, "array"},
               {T_OBJECT, "object"},    {T_MAPPING, "mapping"},  {T_FUNCTION, "function"},
               {T_FLOAT, "float"},      {T_BUFFER, "buffer"},    {T_LVALUE, "unknown"},
               {T_INVALID, "unknown"},  {T_LVALUE_BYTE, "unknown"}, {0x6, "unknown"}};
  // Lvalue kinds, T_INVALID and unlisted codes such as 0x6 all map to "unknown".
  for (auto &c : cases) EXPECT_STREQ(type_name(c.type), c.name) << c.type;
}

TEST_F(Values, PushesOwnWhatTheyPush) {
  push_number(-7);
  push_real(0.1);
  // push_real keeps single precision, so the check compares against 0.1f, not the double.
  EXPECT_EQ(sp->u.real, 0.1f);
  push_string("shared", STRING_SHARED);
  EXPECT_EQ(findstring("shared"), sp->u.string);
  push_string("malloced", STRING_MALLOC);
  push_constant_string("constant");
  array *a = allocate_array(2);
  push_vector(a);
  // push_vector took its own reference, so after the allocator's one is dropped the count is 1.
  free_vector(a); // the stack now holds the only reference
  EXPECT_EQ(a->ref, 1u);
  push_buffer(&null_buf);
  // sp points at the top value, so seven pushes leave it at offset 6.
  EXPECT_EQ(sp - start_of_stack, 6);
  // Popping all seven leaves sp one below start_of_stack, its position when the stack is empty.
  pop_n_elems(7);
  EXPECT_EQ(sp, start_of_stack - 1);
}

TEST_F(Values, FullStackRaisesInsteadOfOverflowing) {
  for (int i = 0; i < EVALUATOR_STACK_SIZE; i++) push_number(i);
  EXPECT_EQ(sp, end_of_stack());
  try {
    // The push past the last slot throws vesk_error with "*stack overflow" and leaves sp and the
    // top value as they were.
    push_string("one too many", STRING_MALLOC);
    FAIL() << "no error";
  } catch (const vesk_error &) {
    EXPECT_STREQ(error_text, "*stack overflow\n");
  }
  EXPECT_EQ(sp, end_of_stack());
  EXPECT_EQ(sp->u.number, EVALUATOR_STACK_SIZE - 1);
}

TEST_F(Values, FunctionRecordsHoldTheirParts) {
  svalue name = constant("a function name");
  svalue arr = {T_ARRAY, 0, {.vec = allocate_array(1)}};
  // make_funp takes its own references to the array and name; the constant name is stored as a
  // shared string.
  funp *f = make_funp(&arr, &name, nullptr);
  free_svalue(&arr); // the record keeps its own reference
  EXPECT_EQ(f->obj.u.vec->ref, 1u);
  EXPECT_EQ(f->fun.subtype, STRING_SHARED);
  svalue fv = {T_FUNCTION, 0, {.fp = f}};
  svalue copy;
  assign_svalue_no_free(&copy, &fv);
  // Copying a function value adds a reference to the record rather than copying it.
  EXPECT_EQ(f->ref, 2u);
  // Both parts are printed indented one level.
  EXPECT_EQ(printed(&fv), "(:   ({ /* sizeof() == 1 */\n    0\n  }),   \"a function name\" :)");
  free_svalue(&copy);
  free_svalue(&fv);
}

TEST_F(Values, PrintedForms) {
  array *a = allocate_array(3);
  a->item[0] = number(1);
  a->item[1] = {T_STRING, STRING_SHARED, {.string = make_shared_string("a")}};
  a->item[2] = {T_FLOAT, 0, {.real = 2.5f}};
  svalue v = {T_ARRAY, 0, {.vec = a}};
  // Arrays print a size header, one item per line indented by two more than the array, with commas
  // between items; indent 2 shifts every line by two.
  EXPECT_EQ(printed(&v), "({ /* sizeof() == 3 */\n  1,\n  \"a\",\n  2.5\n})");
  EXPECT_EQ(printed(&v, 2), "  ({ /* sizeof() == 3 */\n    1,\n    \"a\",\n    2.5\n  })");

  array *outer = allocate_array(2);
  outer->item[0] = {T_ARRAY, 0, {.vec = null_array()}};
  // outer now owns a's reference, so freeing o releases a and its shared "a".
  outer->item[1] = v; // moves the reference
  svalue o = {T_ARRAY, 0, {.vec = outer}};
  EXPECT_EQ(printed(&o), "({ /* sizeof() == 2 */\n  ({ }),\n  ({ /* sizeof() == 3 */\n"
                         "    1,\n    \"a\",\n    2.5\n  })\n})");
  free_svalue(&o);

  // Strings print between quotes with no escaping, 1e20 in exponent form, buffers as <buffer>,
  // T_INVALID by name, and unknown type codes as a garbage marker.
  struct {
    svalue v;
    const char *text;
  } scalars[] = {{number(-42), "-42"},
                 {{T_FLOAT, 0, {.real = 1e20f}}, "1e+20"},
                 {constant("no \"escapes\"\n"), "\"no \"escapes\"\n\""},
                 {{T_BUFFER, 0, {.buf = &null_buf}}, "<buffer>"},
                 {{T_INVALID, 0, {.number = 0}}, "T_INVALID"},
                 {{0x4000, 0, {.number = 0}}, "!ERROR: GARBAGE SVALUE!"}};
  for (auto &c : scalars) EXPECT_EQ(printed(&c.v), c.text);

  mapping *m = allocate_mapping(0);
  svalue key = constant("k");
  *find_for_insert(m, &key, 0) = number(1);
  svalue mv = {T_MAPPING, 0, {.map = m}};
  // Unlike array items, each mapping entry ends with a comma, the last one included.
  EXPECT_EQ(printed(&mv, 2), "  ([ /* sizeof() == 1 */\n    \"k\" : 1,\n  ])");
  mapping_delete(m, &key);
  // An emptied mapping prints without a size header.
  EXPECT_EQ(printed(&mv), "([ ])");
  free_mapping(m);

  svalue target = number(3);
  svalue lv = {T_LVALUE, 0, {.lvalue = &target}};
  EXPECT_EQ(printed(&lv), "lvalue:   3");
}

TEST_F(Values, PrintingTooDeepRaises) {
  // 101 levels of nesting need an indent of 202.
  svalue v = number(0);
  // Each pass wraps the previous value in a one-element array, giving 101 arrays around a 0.
  for (int depth = 0; depth < 101; depth++) {
    array *a = allocate_array(1);
    a->item[0] = v;
    v = {T_ARRAY, 0, {.vec = a}};
  }
  // Called directly rather than through printed so the buffer can still be freed after the throw.
  int size = 16;
  char *buf = static_cast<char *>(xalloc(size));
  buf[0] = '\0';
  EXPECT_THROW(svalue_to_string(&v, &buf, &size, 0, 0, 0), vesk_error);
  EXPECT_STREQ(error_text, "*structure too deep to print.\n");
  xfree(buf);

  // A borrowed copy of the first element, 100 levels deep; it is not freed separately because
  // free_svalue on v releases the whole chain.
  svalue shallower = v.u.vec->item[0]; // 100 levels print
  EXPECT_NO_THROW(printed(&shallower));
  free_svalue(&v);
}

} // namespace
