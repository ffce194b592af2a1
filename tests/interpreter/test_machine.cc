// The evaluation machine's instructions and operators, run as small hand-assembled
// programs: each case is a postfix expression (see asm.h) and the value it yields, or
// the error it raises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/instrs.h"
#include "core/config.h"
#include "interpreter/asm.h"
#include "interpreter/interpret.h"
#include "values/buffer.h"

namespace {

struct eval_case {
  std::string text;
  std::string expected;
};

class Machine : public machine_test {
protected:
  void check(const std::vector<eval_case> &cases, int locals = 0) {
    for (const auto &c : cases) EXPECT_EQ(eval(c.text, locals), c.expected) << c.text;
  }
};

// A buffer argument; the test's own reference goes at the end of the scope.
struct test_buffer {
  svalue value;
  explicit test_buffer(std::vector<int> bytes) {
    buffer *b = allocate_buffer(static_cast<int>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); i++) b->item[i] = static_cast<unsigned char>(bytes[i]);
    value = {T_BUFFER, 0, {.buf = b}};
  }
  ~test_buffer() { free_svalue(&value); }
};

std::string bad_argument_text(int arg, const char *op, const char *expected, const char *got) {
  return std::string("error: Bad argument ") + std::to_string(arg) + " to " + op + "()\nExpected: " + expected +
         " Got: " + got + ".\n";
}

// Each case checks how a literal or stack word is encoded: byte:N pushes a small operand, -byte:N
// pushes its negation, and dup + doubles the one value. pop discards "dropped", so only 3 is left.
// Float results print with an f suffix.
TEST_F(Machine, ConstantsAndStack) {
  check({
      {"1 dup +", "2"},
      {"byte:200", "200"},
      {"-byte:7", "-7"},
      {"const0 const1 aggregate:2", "({ 0, 1 })"},
      {"-2147483648", "-2147483648"},
      {"2.5", "2.5f"},
      {"\"text\"", "\"text\""},
      {"\"dropped\" pop 3", "3"},
  });
}

// Integers are 32-bit and wrap: 2147483647 + 1 gives -2147483648, and 65536 * 65536 = 2^32 gives
// 0. Division truncates toward zero (-7 / 2 = -3), and the remainder takes the dividend's sign.
// The shift count acts modulo 32, so 1 33 << gives 2. INT_MIN / -1 yields INT_MIN instead of
// trapping. An empty string is true, so "" ! gives 0.
TEST_F(Machine, IntegerArithmeticWrapsAndTruncates) {
  check({
      {"7 2 /", "3"},
      {"-7 2 /", "-3"},
      {"-7 2 %", "-1"},
      {"7 -2 %", "1"},
      {"1 33 <<", "2"},
      {"1 31 <<", "-2147483648"},
      {"-8 1 >>", "-4"},
      {"-1 33 >>", "-1"},
      {"2147483647 1 +", "-2147483648"},
      {"-2147483648 1 subtract", "2147483647"},
      {"65536 65536 *", "0"},
      {"-2147483648 -1 /", "-2147483648"},
      {"-2147483648 -1 %", "0"},
      {"-2147483648 -", "-2147483648"},
      {"6 3 &", "2"},
      {"6 3 |", "7"},
      {"6 3 ^", "5"},
      {"5 ~", "-6"},
      {"0 !", "1"},
      {"\"\" !", "0"},
      {"1 0 /", "error: Division by zero\n"},
      {"1 0 %", "error: Modulus by zero.\n"},
      {"\"a\" ~", "error: Bad argument to ~\n"},
      {"\"a\" -", "error: Bad argument to unary minus\n"},
      {"\"a\" 1 /", bad_argument_text(1, "/", "number or float", "\"a\"")},
      {"1 \"a\" %", bad_argument_text(2, "%", "number", "\"a\"")},
      {"\"a\" 1 <<", bad_argument_text(1, "<<", "number", "\"a\"")},
      {"1 \"a\" |", bad_argument_text(2, "|", "number", "\"a\"")},
  });
}

// A float on either side makes the result a float (7 / 2.0 = 3.5f), and a float zero divisor still
// raises the division error. The binary minus is spelled subtract, and a lone - is unary minus.
// The error texts differ by operator: * names the argument and the types it accepts, while
// subtract names only the side.
TEST_F(Machine, FloatsMixWithNumbers) {
  check({
      {"7 2.0 /", "3.5f"},
      {"3 0.5 subtract", "2.5f"},
      {"1.5 2 *", "3f"},
      {"2.5 -", "-2.5f"},
      {"1 0.0 /", "error: Division by zero\n"},
      {"\"a\" 1 *", bad_argument_text(1, "*", "number or mapping or float", "\"a\"")},
      {"\"a\" 1 subtract", "error: Bad left type to -\n"},
      {"1 \"a\" subtract", "error: Bad right type to -\n"},
  });
}

// + picks its action from both operand types. With a string and a number, the number is written as
// text on the matching side, and a float gets six decimals ("x1.500000"). Two arrays are
// concatenated and two mappings merged. An array with an int is refused.
TEST_F(Machine, AdditionByOperandTypes) {
  check({
      {"\"ab\" \"cd\" +", "\"abcd\""},
      {"\"n\" 5 +", "\"n5\""},
      {"5 \"n\" +", "\"5n\""},
      {"\"x\" 1.5 +", "\"x1.500000\""},
      {"\"ab\" \"cd\" + \"ef\" +", "\"abcdef\""}, // a private left string grows in place
      {"1 2 aggregate:2 3 aggregate:1 +", "({ 1, 2, 3 })"},
      {"\"a\" 1 aggregate_assoc:2 \"b\" 2 aggregate_assoc:2 +", "([ \"a\":1, \"b\":2 ])"},
      {"1 2 aggregate:2 1 +", "error: Bad type argument to +. Had array and int\n"},
      {"1 2 aggregate:1 -", "error: Bad argument to unary minus\n"},
  });
  // Buffer arguments come in through eval's third parameter and are read with local:N. The buffer
  // error text ends in a period, unlike the array one.
  test_buffer a({1, 2}), b({3});
  EXPECT_EQ(eval("local:0 local:1 +", 0, {a.value, b.value}), "<buffer 1 2 3>");
  EXPECT_EQ(eval("local:0 1 +", 0, {a.value}), "error: Bad type argument to +. Had buffer and int.\n");
}

// Strings built by + and += stop at the maximum length; set_bit, which the bit limit
// would let grow further, refuses a result over it.
TEST_F(Machine, StringsBuiltByOperatorsStopAtTheMaximumLength) {
  // max_string_length is a global, so it is saved here and restored at the end. EXPECT_EQ does not
  // return on failure, so the restore always runs. With a limit of 5, "abc" + "defg" is cut to
  // "abcde". set_bit on bit 29 still fits in five characters, while bit 30 would need more, so it
  // is refused rather than cut.
  int saved = max_string_length;
  max_string_length = 5;
  check({{"\"abc\" \"defg\" +", "\"abcde\""},
         {"\"abcd\" 123 +", "\"abcd1\""},
         {"123 \"abc\" +", "\"123ab\""},
         {"\"ab\" \"c\" + \"def\" +", "\"abcde\""}, // a private left string
         {"\"\" 29 set_bit", "\"    @\""},
         {"\"\" 30 set_bit", "error: String too long.\n"}});
  // These cases use one local. Each stores a string in local 0, then += appends onto it through
  // the reference. The result is cut at the limit just as with +, both for a private left string
  // built by + and for a number converted to text.
  check({{"\"ab\" \"c\" + lvalue:0 (void)assign \"defg\" lvalue:0 += pop local:0", "\"abcde\""},
         {"\"ab\" lvalue:0 (void)assign 1234 lvalue:0 += pop local:0", "\"ab123\""}},
        1);
  max_string_length = saved;
}

// Numbers and floats compare across types, and strings compare by character. == on arrays tests
// identity: dup of one array is equal, but two equal literals are not. Comparing a number with a
// string yields 0 under ==, but < raises an error. That error names argument 2 when the right type
// does not fit the left, and argument 1 when the left type is not comparable at all.
TEST_F(Machine, ComparisonsAndEquality) {
  check({
      {"1 2 <", "1"},
      {"2 2 <=", "1"},
      {"2 2 >", "0"},
      {"1 1.5 <", "1"},
      {"2.5 2 >=", "1"},
      {"\"ab\" \"abc\" <", "1"},
      {"\"b\" \"abc\" >", "1"},
      {"1 1.0 ==", "1"},
      {"\"ab\" \"a\" \"b\" + ==", "1"},
      {"1 \"1\" ==", "0"},
      {"1 aggregate:1 dup ==", "1"},
      {"1 aggregate:1 1 aggregate:1 ==", "0"},
      {"\"o\" \"f\" (::) dup ==", "0"}, // function values never compare equal
      {"1 2 !=", "1"},
      {"\"a\" 1 <", bad_argument_text(2, "<", "string", "1")},
      {"1 \"a\" <", bad_argument_text(2, "<", "number or float", "\"a\"")},
      {"0 aggregate:1 1 <", bad_argument_text(1, "<", "number or string or float", "({ /* sizeof() == 1 */\n  0\n})")},
  });
  // A buffer compared with itself yields 0.
  test_buffer b({1});
  EXPECT_EQ(eval("local:0 local:0 ==", 0, {b.value}), "0");
}

// An index equal to a string's length yields 0, one past it is an error, and a negative index is
// refused. A missing mapping key yields undefined, not an error. A function value accepts only 0
// or 1, and index 1 gives its name.
TEST_F(Machine, Indexing) {
  check({
      {"\"ab\" 0 index", "97"},
      {"\"ab\" 2 index", "0"},
      {"\"ab\" 3 index", "error: String index out of bounds.\n"},
      {"\"ab\" -1 index", "error: String index out of bounds.\n"},
      {"\"ab\" \"x\" index", "error: Indexing a string with an illegal type.\n"},
      {"10 20 aggregate:2 1 index", "20"},
      {"10 20 aggregate:2 2 index", "error: Index out of bounds\n"},
      {"10 20 aggregate:2 -1 index", "error: Illegal index\n"},
      {"\"k\" 5 aggregate_assoc:2 \"k\" index", "5"},
      {"\"k\" 5 aggregate_assoc:2 \"z\" index", "undefined"},
      {"\"o\" \"f\" (::) 1 index", "\"f\""},
      {"\"o\" \"f\" (::) 2 index", "error: Function variables may only be indexed with 0 or 1.\n"},
      {"3 \"x\" index", "error: Illegal index\n"},
      {"3 0 index", "error: Indexing on illegal type.\n"},
  });
  // For buffers, unlike strings, index == size is already out of bounds: size 4 allows 0..3.
  test_buffer b({7, 8, 9, 10});
  EXPECT_EQ(eval("local:0 3 index", 0, {b.value}), "10");
  EXPECT_EQ(eval("local:0 4 index", 0, {b.value}), "error: Buffer index out of bounds.\n");
  EXPECT_EQ(eval("local:0 \"x\" index", 0, {b.value}), "error: Indexing a buffer with an illegal type.\n");
}

// Range bounds clamp instead of failing. A negative bound counts from the end: on "hello", -3..-1
// is 2..4, giving "llo". A start past the end, or a start above the end, gives an empty result.
// -10..1 clamps to 0..1, giving "he". Arrays clamp the same way: 1..5 on three items gives ({ 2, 3
// }).
TEST_F(Machine, Ranges) {
  check({
      {"\"hello\" -3 -1 range", "\"llo\""},
      {"\"hello\" 3 1 range", "\"\""},
      {"\"hello\" 5 9 range", "\"\""},
      {"\"hello\" -10 1 range", "\"he\""},
      {"\"hello\" 1 100 range", "\"ello\""},
      {"1 2 3 aggregate:3 1 5 range", "({ 2, 3 })"},
      {"\"hello\" \"a\" 1 range", "error: Start of range [ .. ] interval must be a number.\n"},
      {"\"hello\" 1 \"a\" range", "error: End of range [ .. ] interval must be a number.\n"},
      {"5 1 2 range", "error: Bad argument to [ .. ] range operator.\n"},
  });
  // Worked case: -2 on a 4-byte buffer is index 2, and 10 clamps to 3, leaving bytes 3 and 4. A
  // reversed range gives an empty buffer.
  test_buffer b({1, 2, 3, 4});
  EXPECT_EQ(eval("local:0 -2 10 range", 0, {b.value}), "<buffer 3 4>");
  EXPECT_EQ(eval("local:0 3 1 range", 0, {b.value}), "<buffer>");
}

// For a repeated key in aggregate_assoc, the later value wins: "a" ends as 3 but stays first in
// the printed order.
TEST_F(Machine, AggregatesKeepSourceOrderAndHonourLimits) {
  check({
      {"1 2 3 aggregate:3", "({ 1, 2, 3 })"},
      {"aggregate:0", "({ })"},
      {"\"a\" 1 \"b\" 2 \"a\" 3 aggregate_assoc:6", "([ \"a\":3, \"b\":2 ])"},
  });
  // max_array_size is lowered to 2, so a three-item literal fails, and the old limit is restored
  // after.
  int saved = max_array_size;
  max_array_size = 2;
  EXPECT_EQ(eval("1 2 3 aggregate:3"), "error: Illegal array size.\n");
  max_array_size = saved;
  // A literal bigger than the value stack is an error, not a write past it.
  std::string huge;
  // This pushes EVALUATOR_STACK_SIZE + 1 ones before the aggregate, and the expected outcome is
  // the stack-overflow error.
  for (int i = 0; i <= EVALUATOR_STACK_SIZE; i++) huge += "1 ";
  EXPECT_EQ(eval(huge + "aggregate:1001"), "error: stack overflow\n");
}

// (void)assign stores and leaves nothing, while assign also leaves the stored value.
// push_indexed_lvalue takes a container and an index and yields a reference to that slot. The
// value to store sits beneath them. Through local 0 the change lasts, as the final local:0 shows,
// and index 1 of a function value renames it.
TEST_F(Machine, AssignmentThroughReferences) {
  check(
      {
          {"3 lvalue:0 (void)assign local:0", "3"},
          {"3 lvalue:0 assign", "3"},
          {"1 2 aggregate:2 lvalue:0 (void)assign 9 local:0 0 push_indexed_lvalue (void)assign local:0",
           "({ 9, 2 })"},
          {"aggregate_assoc:0 lvalue:0 (void)assign 7 local:0 \"n\" push_indexed_lvalue (void)assign local:0",
           "([ \"n\":7 ])"},
          {"\"o\" \"f\" (::) lvalue:0 (void)assign \"g\" local:0 1 push_indexed_lvalue (void)assign local:0",
           "(: \"o\", \"g\" :)"},
          // Through a container only the stack holds: no lasting effect, nothing left dangling.
          {"5 1 2 aggregate:2 0 push_indexed_lvalue assign", "5"},
          {"5 \"k\" 1 aggregate_assoc:2 \"k\" push_indexed_lvalue assign", "5"},
          {"5 \"ab\" 0 push_indexed_lvalue assign", "error: Vesk strings (in Orvik) are not mutable (maybe later).\n"},
          {"5 3 0 push_indexed_lvalue", "error: Indexing on illegal type.\n"},
          {"5 3 -1 push_indexed_lvalue", "error: Illegal index\n"},
          {"5 1 aggregate:1 1 push_indexed_lvalue", "error: Index out of bounds\n"},
      },
      1);
  // A byte of a buffer takes the low 8 bits of a number, 0 for anything else.
  test_buffer b({0, 0, 0});
  // Worked case: 300 & 255 = 44 goes into byte 1, the string "x" stores 0 into byte 2, and 7 goes
  // into byte 0. The value 7 left by assign is popped, so the buffer prints as 7 44 0.
  EXPECT_EQ(eval("300 local:0 1 push_indexed_lvalue (void)assign \"x\" local:0 2 push_indexed_lvalue "
                 "(void)assign 7 local:0 0 push_indexed_lvalue assign pop local:0",
                 0, {b.value}),
            "<buffer 7 44 0>");
}

// x++ yields the old value and ++x the new one. From 0, x++ leaves 0 and ++x leaves 2, and the
// variable ends at 2. inc(x) adds one and leaves nothing, and it wraps at INT_MAX like +. A string
// target is refused.
TEST_F(Machine, IncrementAndDecrement) {
  check(
      {
          {"0 lvalue:0 (void)assign lvalue:0 x++ lvalue:0 ++x local:0 aggregate:3", "({ 0, 2, 2 })"},
          {"5 lvalue:0 (void)assign lvalue:0 x-- lvalue:0 --x local:0 aggregate:3", "({ 5, 3, 3 })"},
          {"1.5 lvalue:0 (void)assign lvalue:0 inc(x) local:0", "2.5f"},
          {"2147483647 lvalue:0 (void)assign lvalue:0 inc(x) local:0", "-2147483648"},
          {"\"a\" lvalue:0 (void)assign lvalue:0 inc(x) 0", "error: ++ of non-numeric argument\n"},
          {"\"a\" lvalue:0 (void)assign lvalue:0 dec(x) 0", "error: -- of non-numeric argument\n"},
      },
      1);
  // A byte of a buffer counts modulo 256.
  test_buffer b({255, 0});
  // Worked case: byte 0 is 255, so x++ yields 255 and the byte wraps to 0. Byte 1 is 0, so --x
  // makes it 255 and yields that. Then += 250 gives 505 mod 256 = 249.
  EXPECT_EQ(eval("local:0 0 push_indexed_lvalue x++ local:0 1 push_indexed_lvalue --x "
                 "250 local:0 1 push_indexed_lvalue += local:0 aggregate:4",
                 0, {b.value}),
            "({ 255, 255, 249, <buffer 0 249> })");
}

// target and right are postfix texts for the variable's first value and the right operand.
// expected is what the operator expression yields.
struct compound_case {
  std::string target, right, op, expected;
};

// An integer target stays an integer. 10 -= 2.5 yields 7 and 3 += 0.5 yields 3, with the fraction
// dropped. <<= 36 gives 16, the same modulo-32 shift as <<. Each pairing of number and float
// operands in /= gets its own division-by-zero text. A mapping *= mapping composes them: 1 maps to
// "x", "x" maps to 5, so 1 maps to 5.
TEST_F(Machine, CompoundAssignment) {
  std::vector<compound_case> cases = {
      {"10", "3", "-=", "7"},
      {"10", "2.5", "-=", "7"},
      {"10.0", "2", "-=", "8f"},
      {"1", "\"a\"", "-=", "error: Left hand side of -= is a number (or zero); right side is not a number.\n"},
      {"1 2 3 aggregate:3", "2 aggregate:1", "-=", "({ 1, 3 })"},
      {"1 aggregate:1", "1", "-=", "error: Left hand side of -= is an array, right hand side is not.\n"},
      {"\"a\"", "1", "-=", "error: Bad left type to -=\n"},
      {"10", "2.5", "*=", "25f"}, // the number target becomes 25; the value left is a float
      {"1.5", "2", "*=", "3f"},
      {"2", "\"a\"", "*=", "error: Bad right type to *=\n"},
      {"\"a\"", "2", "*=", "error: Bad left type to *=\n"},
      {"1 \"x\" aggregate_assoc:2", "\"x\" 5 aggregate_assoc:2", "*=", "([ 1:5 ])"},
      {"7", "2", "/=", "3"},
      {"7", "2.0", "/=", "3f"},
      {"7.0", "2", "/=", "3.5f"},
      {"-2147483648", "-1", "/=", "-2147483648"},
      {"7", "0", "/=", "error: Division by 0nn\n"},
      {"7", "0.0", "/=", "error: Division by 0.nr\n"},
      {"7.0", "0", "/=", "error: Division by 0rn\n"},
      {"7.0", "0.0", "/=", "error: Division by 0.rr\n"},
      {"\"a\"", "1", "/=", "error: Bad left type to /=\n"},
      {"7", "\"a\"", "/=", "error: Bad right type to /=\n"},
      {"7", "3", "%=", "1"},
      {"-2147483648", "-1", "%=", "0"},
      {"7", "0", "%=", "error: Division by 0\n"},
      {"\"a\"", "1", "%=", "error: Bad left type to %=\n"},
      {"7", "\"a\"", "%=", "error: Bad right type to %=\n"},
      {"6", "3", "&=", "2"},
      {"6", "3", "|=", "7"},
      {"6", "3", "^=", "5"},
      {"1", "36", "<<=", "16"},
      {"-16", "2", ">>=", "-4"},
      {"\"a\"", "1", "&=", "error: Bad left type to &=\n"},
      {"1", "\"a\"", ">>=", "error: Bad right type to >>=\n"},
      {"\"ab\"", "\"cd\"", "+=", "\"abcd\""},
      {"\"ab\"", "1", "+=", "\"ab1\""},
      {"\"ab\"", "1 aggregate:1", "+=", "error: Bad type argument to +=. Had string and array\n"},
      {"3", "0.5", "+=", "3"},
      {"1.0", "2", "+=", "3f"},
      {"1", "\"a\"", "+=", "error: Left hand side of += is a number (or zero); right side is not a number.\n"},
      {"1 aggregate:1", "2 aggregate:1", "+=", "({ 1, 2 })"},
      {"1 aggregate:1", "2", "+=", bad_argument_text(2, "+=", "array", "2")},
      {"\"a\" 1 aggregate_assoc:2", "\"b\" 2 aggregate_assoc:2", "+=", "([ \"a\":1, \"b\":2 ])"},
      {"\"o\" \"f\" (::)", "1", "+=", "error: Bad argument 1 to +=()\n"},
  };
  for (const auto &c : cases) {
    // The target is stored into local 0, the right operand is pushed, and then lvalue:0 puts the
    // reference on top. The operator thus finds the reference above its right operand.
    std::string text = c.target + " lvalue:0 (void)assign " + c.right + " lvalue:0 " + c.op;
    EXPECT_EQ(eval(text, 1), c.expected) << c.target << " " << c.op << " " << c.right;
    // The variable holds what the expression yielded (as a number where the target was one).
    if (c.expected.rfind("error", 0) != 0 && c.expected != "25f" && c.expected != "3f") {
      EXPECT_EQ(eval(text + " pop local:0", 1), c.expected) << "variable after " << c.op;
    }
  }
  // After *= 2.5 the number variable holds 25, not 25f.
  EXPECT_EQ(eval("10 lvalue:0 (void)assign 2.5 lvalue:0 *= pop local:0", 1), "25");
  // With no reference on the stack, the target counts as a bad argument 1.
  EXPECT_EQ(eval("1 2 -=", 1), "error: Bad argument 1 to -=()\n");
  // The += family on a buffer byte does byte arithmetic; the rest refuse a byte target.
  test_buffer b({1});
  // -= refuses a buffer byte as its target.
  EXPECT_EQ(eval("1 local:0 0 push_indexed_lvalue -=", 0, {b.value}), "error: Bad argument 1 to -=()\n");
}

// (::) joins an object and a function name into a function value, and (*) splits one back into its
// two parts. (:this_object(),:) takes the running object, which prints as OBJ(eval). A
// non-function argument to (*) is refused.
TEST_F(Machine, FunctionValueConstructors) {
  check({
      {"\"o\" \"f\" (::)", "(: \"o\", \"f\" :)"},
      {"\"o\" \"f\" (::) (*) aggregate:2", "({ \"o\", \"f\" })"},
      {"\"f\" (:this_object(),:)", "(: OBJ(eval), \"f\" :)"},
      {"1 (*)", bad_argument_text(1, "(*)", "function", "1")},
  });
}

// program_builder assembles named functions. branch emits a jump instruction to a label that is
// resolved when the program is built. F_LOR and F_LAND leave the left value whenever it decides
// the result: 3 || 7 gives 3, "s" || 7 gives "s", and 0 && 7 gives 0. Otherwise they fall through
// to the right operand.
TEST_F(Machine, BranchesAndShortCircuits) {
  program_builder b("branches.c");
  // (a || b), (a && b), and if (a) "yes" else "no".
  b.function("or", 2).rpn("local:0").branch(F_LOR, "end").rpn("local:1").label("end").op(F_RETURN);
  b.function("and", 2).rpn("local:0").branch(F_LAND, "end").rpn("local:1").label("end").op(F_RETURN);
  // F_BRANCH_WHEN_ZERO jumps only on a zero value, so the empty string takes the "yes" path.
  code &f = b.function("if", 1);
  f.rpn("local:0").branch(F_BRANCH_WHEN_ZERO, "else").rpn("\"yes\"").branch(F_BRANCH, "end");
  f.label("else").rpn("\"no\"").label("end").op(F_RETURN);
  object *ob = load(b);
  EXPECT_EQ(run(ob, "or", {number_sv(0), number_sv(7)}), "7");
  EXPECT_EQ(run(ob, "or", {number_sv(3), number_sv(7)}), "3");
  EXPECT_EQ(run(ob, "or", {string_sv("s"), number_sv(7)}), "\"s\"");
  EXPECT_EQ(run(ob, "and", {number_sv(0), number_sv(7)}), "0");
  EXPECT_EQ(run(ob, "and", {number_sv(3), number_sv(7)}), "7");
  EXPECT_EQ(run(ob, "if", {number_sv(0)}), "\"no\"");
  EXPECT_EQ(run(ob, "if", {string_sv("")}), "\"yes\""); // any non-number is true
}

TEST_F(Machine, CountingLoopShortcuts) {
  program_builder b("loops.c");
  // for (i = 0; i < limit; i++) sum += i;  with the limit a constant or a local
  for (bool constant : {true, false}) {
    // Local 0 is the argument (the limit), and locals 1 and 2 hold i and sum. The first loop_cond
    // compares i with the constant 10, and the second with local 0.
    code &f = b.function(constant ? "constant" : "local", 1, 2);
    f.rpn("0 lvalue:1 (void)assign 0 lvalue:2 (void)assign").branch(F_BRANCH, "cond");
    f.label("body").rpn("local:1 lvalue:2 (void)+= loop_incr:1");
    f.label("cond").op(F_LOOP_COND).u8(1);
    if (constant)
      f.num(10);
    else
      f.op(F_LOCAL).u8(0);
    // The loop opens with a jump forward to its condition. A true test branches backward to the
    // body, and the sum 0 + 1 + … + 9 = 45 is then returned.
    f.op(F_LT).branch(F_BBRANCH_WHEN_NON_ZERO, "body");
    f.rpn("local:2").op(F_RETURN);
  }
  // n = 5; while (n--) count++;
  code &w = b.function("while", 1, 1);
  w.rpn("0 lvalue:1 (void)assign").branch(F_BRANCH, "cond");
  w.label("body").rpn("lvalue:1 inc(x)");
  // F_WHILE_DEC tests local 0, decrements it, and branches back while the tested value was true.
  // Worked case: from 5 the body runs five times and n ends at -1. From 2.5 the body runs twice
  // and n ends at -0.5.
  w.label("cond").op(F_WHILE_DEC).u8(0).u16(0).back16("body");
  w.rpn("local:1 local:0 aggregate:2").op(F_RETURN);
  object *ob = load(b);
  EXPECT_EQ(run(ob, "constant", {number_sv(0)}), "45");
  EXPECT_EQ(run(ob, "local", {number_sv(10)}), "45");
  EXPECT_EQ(run(ob, "while", {number_sv(5)}), "({ 5, -1 })");
  EXPECT_EQ(run(ob, "while", {{T_FLOAT, 0, {.real = 2.5f}}}), "({ 2, -0.5f })");
  EXPECT_EQ(run(ob, "while", {string_sv("x")}), "error: -- of non-numeric argument\n");
  // A limit that is not a number runs the ordinary instructions, and their error.
  EXPECT_EQ(run(ob, "local", {string_sv("x")}), bad_argument_text(2, "<", "number or float", "\"x\""));

  // The shortcuts cost one instruction per test: each iteration of the constant loop
  // takes 4 (local, lvalue, +=, and loop_incr with its loop_cond), after 7 of set-up and
  // the first loop_cond, and before the final local and return.
  const int instructions = 8 + 10 * 4 + 2;
  // max_cost is the global instruction budget: 8 + 10 * 4 + 2 = 50. A budget of 51 lets the loop
  // finish, and a budget of 50 aborts it.
  max_cost = instructions + 1; // the budget runs out when it reaches 0
  EXPECT_EQ(run(ob, "constant", {number_sv(0)}), "45");
  max_cost = instructions;
  EXPECT_EQ(run(ob, "constant", {number_sv(0)}), "error: Too long evaluation. Execution aborted.\n");
}

TEST_F(Machine, NumericSwitchSearchesRangesAndDefault) {
  program_builder b("switch.c");
  code &f = b.function("f", 1);
  // F_SWITCH takes a table-kind byte and three absolute 16-bit addresses: the table, the end that
  // F_BREAK reaches, and the default. The value switched on is local 0.
  f.rpn("local:0").op(F_SWITCH).u8(0xF2).abs16("table").abs16("end").abs16("default");
  f.label("one").rpn("\"one\"").op(F_RETURN);
  f.label("five").op(F_BREAK);
  f.label("range").rpn("\"range\"").op(F_RETURN);
  f.label("default").rpn("\"other\"").op(F_RETURN);
  f.op(F_BREAK);
  // A key whose label is empty opens a range that closes at the next key. The cases show 10, 15
  // and 20 reach "range", while 9 and 21 fall to the default. Case 5 runs F_BREAK, which continues
  // at "end" and yields "after".
  f.label("table").number_cases({{1, "one"}, {5, "five"}, {10, ""}, {20, "range"}});
  f.label("end").rpn("\"after\"").op(F_RETURN);
  object *ob = load(b);
  struct {
    int32_t key;
    const char *expected;
  } cases[] = {{1, "\"one\""},    {5, "\"after\""},  {10, "\"range\""}, {15, "\"range\""},
               {20, "\"range\""}, {21, "\"other\""}, {9, "\"other\""},  {0, "\"other\""},
               {-5, "\"other\""}, {INT32_MIN, "\"other\""}, {INT32_MAX, "\"other\""}};
  // The keys include both ends of the int range, which must fall to the default rather than
  // overflow the search.
  for (const auto &c : cases) EXPECT_EQ(run(ob, "f", {number_sv(c.key)}), c.expected) << c.key;
  EXPECT_EQ(run(ob, "f", {string_sv("x")}), bad_argument_text(1, "switch", "number", "\"x\""));
}

TEST_F(Machine, DirectSwitchTable) {
  program_builder b("direct.c");
  code &f = b.function("f", 1);
  // This switch is read from a table of direct cases.
  f.rpn("local:0").op(F_SWITCH).u8(0xFE).abs16("table").abs16("end").abs16("default");
  f.label("a").rpn("\"a\"").op(F_RETURN);
  f.label("c").rpn("\"c\"").op(F_RETURN);
  f.label("default").rpn("\"default\"").op(F_RETURN);
  f.op(F_BREAK);
  // Entries are taken in order from the first key, -1, so key 1 is the third entry. An empty
  // entry, such as key 0, goes to the default, as do keys outside -1..1 at either int extreme.
  f.label("table").direct_cases(-1, {"a", "", "c"});
  f.label("end").op(F_CONST0).op(F_RETURN);
  object *ob = load(b);
  struct {
    int32_t key;
    const char *expected;
  } cases[] = {{-1, "\"a\""}, {0, "\"default\""}, {1, "\"c\""}, {2, "\"default\""}, {-2, "\"default\""},
               {INT32_MAX, "\"default\""}, {INT32_MIN, "\"default\""}};
  for (const auto &c : cases) EXPECT_EQ(run(ob, "f", {number_sv(c.key)}), c.expected) << c.key;
}

TEST_F(Machine, StringSwitchMatchesSharedIdentity) {
  program_builder b("strings.c");
  code &f = b.function("f", 1);
  // In this string table, the "<0>" entry catches the number 0 (expected 3). Any other number is
  // refused.
  f.rpn("local:0").op(F_SWITCH).u8(0x1F).abs16("table").abs16("end").abs16("default");
  f.label("apple").rpn("1").op(F_RETURN);
  f.label("pear").rpn("2").op(F_RETURN);
  f.label("zero").rpn("3").op(F_RETURN);
  f.label("default").rpn("-1").op(F_RETURN);
  f.op(F_BREAK);
  f.label("table").string_cases({{"apple", "apple"}, {"pear", "pear"}, {"<0>", "zero"}});
  f.label("end").op(F_CONST0).op(F_RETURN);
  // "pe" + "ar" builds a private string, and "zz" + "q" gives a text that no program holds. Both
  // are passed to f to show that matching follows the shared copy of a string.
  b.function("built").rpn("\"pe\" \"ar\" +").call("f", 1).op(F_RETURN);
  b.function("never_shared").rpn("\"zz\" \"q\" +").call("f", 1).op(F_RETURN);
  code &g = b.function("g");
  g.rpn("\"pear\"").call("f", 1).op(F_RETURN);
  object *ob = load(b);
  EXPECT_EQ(run(ob, "g"), "2");
  EXPECT_EQ(run(ob, "built"), "2"); // a private string matches through its shared twin
  EXPECT_EQ(run(ob, "never_shared"), "-1");
  EXPECT_EQ(run(ob, "f", {string_sv("apple")}), "1");
  EXPECT_EQ(run(ob, "f", {number_sv(0)}), "3");
  EXPECT_EQ(run(ob, "f", {string_sv("a text no program holds")}), "-1");
  EXPECT_EQ(run(ob, "f", {number_sv(4)}), bad_argument_text(1, "switch", "number or string", "4"));
}

TEST_F(Machine, SwitchInsideALoopBreaksOutOfTheSwitchOnly) {
  // for (i = 0; i < 3; i++) switch (i) { case 1: break; default: n++; }  ->  n == 2
  program_builder b("nested.c");
  // Local 0 is i and local 1 is n. F_BREAK in the switch continues at "end", the loop increment,
  // so the loop goes on. Worked trace: i = 0 makes n 1, i = 1 breaks, and i = 2 makes n 2.
  code &f = b.function("f", 0, 2);
  f.rpn("0 lvalue:0 (void)assign 0 lvalue:1 (void)assign").branch(F_BRANCH, "cond");
  f.label("body").rpn("local:0").op(F_SWITCH).u8(0xF0).abs16("table").abs16("end").abs16("default");
  f.label("one").op(F_BREAK);
  f.label("default").rpn("lvalue:1 inc(x)").op(F_BREAK);
  f.label("table").number_cases({{1, "one"}});
  f.label("end").rpn("loop_incr:0");
  f.label("cond").op(F_LOOP_COND).u8(0).num(3).op(F_LT).branch(F_BBRANCH_WHEN_NON_ZERO, "body");
  f.rpn("local:1").op(F_RETURN);
  EXPECT_EQ(run(load(b), "f"), "2");
}

TEST_F(Machine, TimeExpressionYieldsElapsedMicroseconds) {
  // The expression yields the elapsed time, not the inner 3. The test checks only that the result
  // is all digits and under one second.
  std::string result = eval("time_expression 1 2 + end_time_expression");
  ASSERT_EQ(result.find_first_not_of("0123456789"), std::string::npos) << result;
  EXPECT_LT(std::stol(result), 1000000);
}

// Argument types and counts are checked before the efun runs. sizeof of a string yields 0 here.
// error passes its string through as the message, with no newline added.
TEST_F(Machine, EfunArgumentsAreCheckedBeforeTheCall) {
  check({
      {"1 2 aggregate:2 sizeof", "2"},
      {"\"abc\" sizeof", "0"},
      {"1 \"x\" call_other:2", bad_argument_text(1, "call_other", "string or array or object", "1")},
      {"\"boom\" error", "error: boom"},
      {"1 error", bad_argument_text(1, "error", "string", "1")},
      {"\"x\" capitalize", "\"X\""},
      {"1.0 log", "0f"}, // through call_extra
      {"1 call_other:1", "error: Wrong number of arguments to call_other()\n"},
      {"1 2 3 4 member_array:4", "error: Wrong number of arguments to member_array()\n"},
  });
}

TEST_F(Machine, UnsupportedSwitchTableIsFatal) {
  program_builder b("bad.c");
  b.function("f").rpn("1").op(F_SWITCH).u8(0xFF).u16(0).u16(0).u16(0).op(F_RETURN);
  object *ob = load(b);
  count_allocations = false; // the death test's own bookkeeping stays allocated
  // EXPECT_DEATH runs the call in a child process and matches the fatal message against the
  // child's error output.
  EXPECT_DEATH(run(ob, "f"), "unsupported switch table format");
}

} // namespace
