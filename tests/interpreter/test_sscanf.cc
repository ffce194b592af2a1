// The sscanf instruction: conversions, the stack it leaves for the assignments after it,
// and its errors.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/malloc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "interpreter/sscanf.h"
#include "support.h"
#include "values/array.h"
#include "values/stralloc.h"
#include "values/svalue.h"

namespace {

class Sscanf : public ::testing::Test {
protected:
  void SetUp() override {
    init_test_driver();
    allocs_before = malloc_stats.allocs - malloc_stats.frees;
  }
  void TearDown() override {
    reset_machine();
    EXPECT_EQ(malloc_stats.allocs - malloc_stats.frees, allocs_before);
  }
  unsigned long allocs_before = 0;
};

// A slot as the test reads it: "-" for a slot that received nothing.
std::string describe(const svalue *v) {
  char text[64];
  switch (v->type) {
  case T_INVALID:
    return "-";
  case T_NUMBER:
    return std::to_string(v->u.number);
  case T_FLOAT:
    snprintf(text, sizeof text, "f%g", static_cast<double>(v->u.real));
    return text;
  case T_STRING:
    EXPECT_EQ(v->subtype, STRING_MALLOC); // a private string of its own
    return std::string("\"") + v->u.string + "\"";
  default:
    return "?";
  }
}

struct scanned {
  int matched;
  std::vector<std::string> vars; // first variable first
};

// Runs the instruction as the evaluation machine does and takes its results off the stack.
scanned scan(const char *text, const char *format, int vars) {
  svalue *before = sp;
  push_constant_string(text);
  push_constant_string(format);
  f_sscanf(vars);
  EXPECT_EQ(sp, before + 1 + vars);
  scanned result{};
  EXPECT_EQ(before[1].type, T_NUMBER);
  result.matched = before[1].u.number;
  for (int i = 0; i < vars; i++) result.vars.push_back(describe(sp - i));
  pop_n_elems(1 + vars);
  return result;
}

std::string scan_error(const char *text, const char *format, int vars) {
  svalue *before = sp;
  try {
    scan(text, format, vars);
  } catch (const vesk_error &) {
    // Everything the instruction left on the stack is released by the recovery point.
    EXPECT_GE(sp, before);
    pop_n_elems(static_cast<int>(sp - before));
    return error_text + 1;
  }
  return "no error";
}

TEST_F(Sscanf, Conversions) {
  struct {
    const char *text, *format;
    int vars;
    int matched;
    std::vector<std::string> values;
  } cases[] = {
      {"12 apples", "%d %s", 2, 2, {"12", "\"apples\""}},
      {"12 apples", "%d", 2, 2, {"12", "\" apples\""}}, // the rest goes to a spare variable
      {"12 apples", "%d", 1, 1, {"12"}},
      {"abc", "%*s", 1, 1, {"-"}},
      {"hello world", "%s world", 1, 1, {"\"hello\""}},
      {"hello world", "%s moon", 1, 0, {"-"}},
      {"a b c", "%s %s", 2, 2, {"\"a\"", "\"b c\""}}, // the first place the literal occurs
      {"ab", "ab%s", 1, 1, {"\"\""}},               // a last %s may take nothing
      {"ab", "abc%d", 1, 0, {"-"}},                  // the end of the text matches nothing
      {"x42", "%s%d", 2, 2, {"\"x\"", "42"}},
      {"x-3", "%s%d", 2, 2, {"\"x-\"", "3"}},
      {"ab12", "%s%*d", 1, 2, {"\"ab\""}},
      {"x.5", "%s%f", 2, 2, {"\"x\"", "f0.5"}},
      {"ab%cd", "%s%%%s", 2, 2, {"\"ab\"", "\"cd\""}},
      {"50% off", "%d%% %s", 2, 2, {"50", "\"off\""}},
      {"-3.25", "%f", 1, 1, {"f-3.25"}},
      {"1e5", "%f%s", 2, 2, {"f1", "\"e5\""}}, // no exponent
      {" +5.", "%f", 1, 1, {"f5"}},
      {".", "%f", 1, 0, {"-"}},
      {"1000000000000000000000000000000000000000000", "%f", 1, 1, {"finf"}},
      {"  +7 -8", "%d%d", 2, 2, {"7", "-8"}},
      {"- 7", "%d", 1, 0, {"-"}},
      {"99999999999 -99999999999", "%d %d", 2, 2, {"2147483647", "-2147483648"}},
      {"-2147483648", "%d", 1, 1, {"-2147483648"}},
      {"7 x", "%d %d %s", 3, 1, {"7", "-", "-"}}, // no match leaves the rest alone
      {"a", "b", 1, 0, {"-"}},
  };
  for (auto &c : cases) {
    scanned r = scan(c.text, c.format, c.vars);
    EXPECT_EQ(r.matched, c.matched) << c.text << " / " << c.format;
    EXPECT_EQ(r.vars, c.values) << c.text << " / " << c.format;
  }
}

TEST_F(Sscanf, StackLeavesTheCountBelowTheSlots) {
  push_number(99); // something of the caller's, untouched
  svalue *base = sp;
  push_constant_string("3 4");
  push_constant_string("%d %d");
  f_sscanf(3);
  ASSERT_EQ(sp, base + 4);
  EXPECT_EQ(base[0].u.number, 99);
  EXPECT_EQ(base[1].type, T_NUMBER);
  EXPECT_EQ(base[1].u.number, 2);
  EXPECT_EQ(describe(&base[4]), "3"); // the first variable's value is on top
  EXPECT_EQ(describe(&base[3]), "4");
  EXPECT_EQ(describe(&base[2]), "-");
}

TEST_F(Sscanf, Errors) {
  struct {
    const char *text, *format;
    int vars;
    const char *message;
  } cases[] = {
      {"12", "%d%x", 2, "Bad type : '%x' in sscanf() format string\n"},
      {"12", "%d%", 2, "Bad type : '%' in sscanf() format string\n"},
      {"ab", "%s%s", 2, "Illegal to have 2 adjacent %s's in format string in sscanf()\n"},
      {"ab", "%s%y", 2, "Bad type : '%y' in sscanf() format string\n"},
      {"1 2", "%d %d", 1, "Too few arguments to sscanf()\n"},
      {"1 2 3", "%d %*d %d", 1, "Too few arguments to sscanf()\n"},
  };
  for (auto &c : cases) EXPECT_EQ(scan_error(c.text, c.format, c.vars), c.message) << c.format;
}

TEST_F(Sscanf, ArgumentsMustBeStrings) {
  svalue *before = sp;
  push_number(5);
  push_constant_string("%d");
  EXPECT_THROW(f_sscanf(1), vesk_error);
  EXPECT_STREQ(error_text + 1, "Bad argument 1 to sscanf()\nExpected: string Got: 5.\n");
  pop_n_elems(static_cast<int>(sp - before));

  push_constant_string("x");
  push_vector(null_array());
  free_vector(sp->u.vec);
  EXPECT_THROW(f_sscanf(1), vesk_error);
  EXPECT_STREQ(error_text + 1, "Bad argument 2 to sscanf()\nExpected: string Got: ({ }).\n");
  pop_n_elems(static_cast<int>(sp - before));
}

TEST_F(Sscanf, FullStackIsRefused) {
  while (sp < end_of_stack() - 2) push_number(0);
  push_constant_string("1");
  push_constant_string("%d");
  EXPECT_THROW(f_sscanf(5), vesk_error);
  EXPECT_STREQ(error_text + 1, "stack overflow\n");
  // n variables take n + 1 slots above the format: the result and their n values, with
  // the text and the format moved up above them while matching.
  reset_machine();
  while (sp < end_of_stack() - 3) push_number(0);
  push_constant_string("1");
  push_constant_string("%d");
  EXPECT_THROW(f_sscanf(1), vesk_error);
}

} // namespace
