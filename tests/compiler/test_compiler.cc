// The compiler: source text in, program (or the exact error messages) out. Generated
// code is checked through the disassembler, one function at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/compiler_shared.h"
#include "compiler/disassembler.h"
#include "compiler/instrs.h"
#include "compiler/lex.h"
#include "compiler/program.h"
#include "core/config.h"
#include "core/malloc.h"
#include "interpreter/predecode.h"
#include "test_env.h"
#include "values/stralloc.h"
#include "world/object.h"
#include "world/otable.h"

namespace {

// Pairs the program that compile_source returned (null when the tests expect a failure) with all
// the text written to stderr during that one compilation.
struct compiled {
  program *prog = nullptr;
  std::string errors;
};

// Compiles from an in-memory stream rather than a file. The name, "test.c" by default, begins
// every expected error message. The caller owns result.prog and must free_prog it.
compiled compile(const std::string &source, const char *name = "test.c") {
  // The const_cast only satisfies fmemopen's signature; the stream is opened "r", so the buffer is
  // never written. The size excludes the terminating NUL, so the compiler sees exactly the source
  // text.
  FILE *f = fmemopen(const_cast<char *>(source.data()), source.size(), "r");
  // Capture starts before compile_source and ends right after it, so every diagnostic lands in
  // errors and nothing from fclose or later code is mixed in.
  testing::internal::CaptureStderr();
  compiled result;
  result.prog = compile_source(name, f);
  result.errors = testing::internal::GetCapturedStderr();
  fclose(f);
  return result;
}

// The disassembly of one function, as "name operands" lines without offsets.
std::vector<std::string> code_of(const program *p, const char *function) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  // The whole program is disassembled. Each function's part of the listing begins with a ";;
  // Function name" header, which the loop below uses to pick one function out.
  disassemble(f, p, 0, p->program_size);
  fclose(f);
  std::istringstream in(std::string(text, size));
  free(text);
  std::vector<std::string> lines;
  std::string line, header = std::string(";; Function ") + function;
  bool inside = false;
  while (std::getline(in, line)) {
    // rfind(..., 0) == 0 is a prefix test. Any header switches `inside`, but only an exact match
    // to the wanted header switches it on. So asking for "f" never takes the lines of "fold".
    if (line.rfind(";; Function ", 0) == 0) {
      inside = line == header;
      continue;
    }
    if (!inside || line.empty()) continue;
    // Drops the offset column from each instruction line: six characters whose fifth is ':' (such
    // as "000a: return" becoming "return"). Shorter lines are kept whole.
    if (line.size() > 6 && line[4] == ':') line = line.substr(6);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Trailing blanks are stripped first, so expected lines can be written without the listing's
    // column padding; padding inside a line, as in the call lines, stays.
    lines.push_back(line);
  }
  return lines;
}

using lines = std::vector<std::string>;

// Objects whose programs other programs inherit: entered in the name table by hand.
std::vector<object *> loaded;

// Stands in for a loaded object so that `inherit "name"` can find a program. The source is
// compiled as name + ".c", and a zeroed object with one reference is entered in the name table. It
// is recorded in `loaded` so TearDown can undo all of this.
object *load_fake(const char *name, const std::string &source) {
  compiled c = compile(source, (std::string(name) + ".c").c_str());
  EXPECT_NE(c.prog, nullptr) << c.errors;
  // All other fields are zeroed so nothing in the hand-made object holds a stray pointer.
  object *ob = static_cast<object *>(xalloc(sizeof(object)));
  memset(ob, 0, sizeof(object));
  ob->ref = 1;
  ob->name = string_copy(name);
  ob->prog = c.prog;
  // From here the object can be found by its name. It must be removed from the table before its
  // name and memory are released.
  enter_object_hash(ob);
  loaded.push_back(ob);
  return ob;
}

class Compiler : public ::testing::Test {
protected:
  // Runs once before the suite's first test; the compiler state it sets up is shared by every test
  // below.
  static void SetUpTestSuite() {
    compiler_test_setup("Testmud");
  }
  // Each fake object leaves the name table before its program, name and memory are freed, so the
  // table never points at freed storage. Programs kept by ok are released afterwards, and d_flag
  // is put back to 0 for the next test.
  void TearDown() override {
    for (object *ob : loaded) {
      remove_object_hash(ob);
      free_prog(ob->prog, true);
      xfree(ob->name);
      xfree(ob);
    }
    loaded.clear();
    // Only programs handed out by ok are in this list; tests that call compile directly free their
    // own.
    for (program *p : programs) free_prog(p, true);
    programs.clear();
    d_flag = 0;
  }
  // Compiles and keeps the program for release at the end of the test.
  const program *ok(const std::string &source) {
    compiled c = compile(source);
    // Both a null program and any stderr output fail the test, so even a warning counts against
    // code that is expected to compile cleanly.
    EXPECT_NE(c.prog, nullptr) << c.errors;
    EXPECT_EQ(c.errors, "");
    // Only a real program is kept, so TearDown never passes null to free_prog.
    if (c.prog) programs.push_back(c.prog);
    return c.prog;
  }
  std::vector<program *> programs;
};

// Each case gives the exact stderr text. Every message ends in " line N", naming the line where it
// was found.
TEST_F(Compiler, DeclarationErrors) {
  struct {
    const char *source;
    const char *errors;
  } cases[] = {
      {"void f() {};\n", "test.c: Extra ';'. Ignored. line 1\n"},
      {"void f();\nvoid f() {}\n", ""},
      {"void f() {}\nvoid f() {}\n", "test.c: Redeclaration of function f. line 2\n"},
      {"#pragma strict_types\nf() {}\n",
       "test.c: \"#pragma strict_types\" requires type of function line 2\n"},
      {"int x = 1.5;\n", ""},
      {"buffer b;\nint x = b;\n",
       "test.c: Type mismatch ( int vs buffer ) when initializing x line 2\n"},
      {"x;\n", "test.c: Missing type line 1\n"},
      {"int f(x) {}\n", "test.c: Missing type for argument line 1\n"},
      {"int f(int a, int a) {}\n", "test.c: Illegal to redeclare local name line 1\n"},
      {"void f() { int a1,a2,a3,a4,a5,a6,a7,a8,a9,a10,a11,a12,a13,a14,a15,a16,a17,a18,a19,"
       "a20,a21,a22,a23,a24,a25,a26; }\n",
       "test.c: Too many local variables line 1\n"},
      {"void f() { x = 1; }\n", "test.c: Variable x not declared ! line 1\n"},
      {"void f() { 1 = 2; }\n", "test.c: parse error line 1\ntest.c: Illegal LHS line 1\n"},
      {"int f() { return; }\n",
       "test.c: Must return a value for a function declared: \"int \" line 1\n"},
      {"void f() { break; continue; }\n",
       "test.c: break statement outside loop line 1\ntest.c: continue statement outside loop "
       "line 1\n"},
      {"void f() { int a; a = 1 % 0; a = 1 / 0; }\n",
       "test.c: Modulo by zero constant line 1\ntest.c: Divide by zero in constant line 1\n"},
      {"int f() { return this_object(1); }\n", "test.c: Too many arguments to this_object line 1\n"},
      {"int f() { return efun::nothing(); }\n", "test.c: Unknown efun: nothing line 1\n"},
      {"inherit \"not/loaded\";\n", ""},
  };
  for (auto &c : cases) {
    compiled r = compile(c.source);
    EXPECT_EQ(r.errors, c.errors) << c.source;
    // A program is expected exactly when no error text is expected and the source has no inherit.
    // For example "int x = 1.5;" must compile, while inheriting an unloaded file prints nothing
    // yet still gives no program.
    EXPECT_EQ(r.prog != nullptr, *c.errors == '\0' && !strstr(c.source, "inherit")) << c.source;
    if (r.prog) free_prog(r.prog, true);
  }
  // After such a compile, inherit_file holds the path exactly as written in the inherit, naming
  // the program that has to be loaded first.
  compiled r = compile("inherit \"not/loaded\";\nint x;\n");
  EXPECT_EQ(r.prog, nullptr);
  ASSERT_NE(inherit_file, nullptr);
  EXPECT_STREQ(inherit_file, "not/loaded");
}

TEST_F(Compiler, AtMostSixErrorsArePrinted) {
  // Eight undeclared names, each worth one message. The count of newlines shows that only six
  // messages reach stderr.
  compiled r = compile("void f() { a; b; c; d; e; f; g; h; }\n");
  EXPECT_EQ(r.prog, nullptr);
  int count = 0;
  for (char ch : r.errors) count += ch == '\n';
  EXPECT_EQ(count, 6);
}

TEST_F(Compiler, LimitsAreCompileErrors) {
  // Joins n copies of piece with sep between them; repeat("1", 3, ",") gives "1,1,1".
  auto repeat = [](const std::string &piece, int n, const std::string &sep) {
    std::string out;
    for (int i = 0; i < n; i++) out += (i ? sep : "") + piece;
    return out;
  };
  std::string vars;
  for (int i = 0; i < 257; i++) vars += "int v" + std::to_string(i) + ";\n";
  struct {
    std::string source;
    std::string last_error;
  } cases[] = {
      {"varargs void g(); void f() { g(" + repeat("1", 256, ",") + "); }\n",
       "test.c: Too many arguments to function call line 1\n"},
      {"void f() { write(" + repeat("(", 700, "") + "1" + repeat(")", 700, "") + "); }\n",
       "test.c: parser stack overflow line 1\n"},
      {vars, "test.c: Too many global variables line 257\n"},
  };
  // Only the tail of stderr is compared, because other messages may come before the one that
  // reports the limit.
  for (auto &c : cases) {
    compiled r = compile(c.source);
    EXPECT_EQ(r.prog, nullptr);
    // Checks that the text is long enough before substr, which would otherwise be handed a
    // position past the end.
    ASSERT_GE(r.errors.size(), c.last_error.size());
    EXPECT_EQ(r.errors.substr(r.errors.size() - c.last_error.size()), c.last_error);
  }
}

TEST_F(Compiler, StringSwitchTablesAreOrderedByAddress) {
  const program *p = ok("int f(string s) { switch (s) { case \"pear\": return 1; case \"apple\": "
                        "return 2; case 0: return 3; case \"fig\": return 4; } }\n");
  ASSERT_NE(p, nullptr);
  const unsigned char *code = reinterpret_cast<const unsigned char *>(p->program);
  // Offset 5 comes from three bytes for the jump at 0 (opcode plus a 16-bit target, as read in the
  // inheritance test) and two for `local` of the argument.
  int at = 3 + 2; // after the jump at 0 and `local` of the argument
  ASSERT_EQ(code[at], F_SWITCH);
  // Both table bounds are little-endian 16-bit code offsets read from bytes at+2..at+5. Four
  // labels at 6 bytes each give end - table = 24.
  int table = code[at + 2] | code[at + 3] << 8, end = code[at + 4] | code[at + 5] << 8;
  ASSERT_EQ((end - table) / 6, 4);
  uintptr_t previous = 0;
  for (int e = table; e < end; e += 6) {
    int32_t index;
    // Each entry starts with a 32-bit index into the string table. A negative index is the 0
    // label; it counts as address 0, so it must come first.
    memcpy(&index, code + e, 4);
    uintptr_t address = index < 0 ? 0 : reinterpret_cast<uintptr_t>(p->strings[index]);
    // Addresses must not decrease from entry to entry: the table is sorted by where each shared
    // string lives, not by its text.
    EXPECT_LE(previous, address);
    previous = address;
  }
}

TEST_F(Compiler, StrictTypeChecks) {
  struct {
    const char *source;
    const char *errors;
  } cases[] = {
      {"int f() { string s; int i; i = s; return i; }\n", ""}, // every basic pair passes
      {"int f() { buffer b; int i; i = b; return i; }\n",
       "test.c: Bad assignment. Rhs: \"buffer \" line 1\n"},
      {"int f() { buffer b; return b; }\n", "test.c: Return type not matching: \"int \" line 1\n"},
      {"int f() { buffer b; return b == 1; }\n",
       "test.c: == always false because of incompatible types: \"buffer \" line 1\n"
       "test.c: \t\t\t       compared to: \"int \" line 1\n"},
      {"int f() { string s; return s | 1; }\n", "test.c: Bad argument 1 to | line 1\n"},
      {"int f() { string s; return 1 << s; }\n", "test.c: Bad argument number 2 to '<<' line 1\n"},
      {"int f() { object o; return o[1]; }\n", "test.c: Bad type to indexed value line 1\n"},
      {"int f() { int *a; string s; return a[s]; }\n", "test.c: Bad type of index line 1\n"},
      {"int f() { mapping m; return m[\"key\"]; }\n", ""},
      {"int f() { int i; return (string)i; }\n",
       "test.c: Casts are only legal for type mixed, or when unknown: \"int \" line 1\n"},
      {"int g(int a); int f() { return g(1, 2); }\n",
       "test.c: Wrong number of arguments to g line 1\n"},
      {"int g(int a); int f() { return g(\"x\"); }\n",
       "test.c: Bad type for argument 1 ( int vs string ) line 1\n"},
      {"int f() { return nowhere(); }\n", "test.c: Undefined function nowhere line 1\n"},
      {"int f() { buffer b; return strlen(b); }\n",
       "test.c: Bad argument 1 type to efun strlen() line 1\n"},
      {"int f() { return strlen(); }\n", "test.c: Too few arguments to strlen line 1\n"},
      {"int f() { int *a; return a - 1; }\n", "test.c: Arguments to '-' don't match line 1\n"},
      {"int f() { string s; return -s; }\n", "test.c: Bad argument to unary '-' line 1\n"},
      {"int f() { string s; return ~s; }\n", "test.c: Bad argument to ~ line 1\n"},
      {"int f() { string s; s++; return 0; }\n", "test.c: Bad argument to ++ line 1\n"},
      {"int f() { object o; return o[1..2]; }\n",
       "test.c: Bad type of argument used for range line 1\n"},
      {"int f(int a) { buffer b; return a ? a : b; }\n",
       "test.c: Different types in ?: expr: \"int \" line 1\n"
       "test.c:                       and : \"buffer \" line 1\n"},
      {"a() { return b(); }\nint c() { return b(); }\n",
       "test.c: Function b undefined line 2\n"},
      {"int f() { return undefined_yet(); }\n", "test.c: Undefined function undefined_yet line 1\n"},
      {"g(a) { return a; }\nint f(int x); int f(int x, int y) { return 0; }\n",
       "test.c: Incorrect number of arguments. line 2\n"},
      {"g(a) { return a; }\nint g(int a) { return 0; }\n",
       "test.c: Redeclaration of function g. line 2\n"},
      {"void f() { switch (1) { case 1 % 0: case 2 / 0: } }\n",
       "test.c: Modulo by zero line 1\ntest.c: Division by zero line 1\n"
       "test.c: Duplicate case in line 1 and 1 line 1\n"},
  };
  // Here only the stderr text is checked; a program, when one is made, is simply freed.
  for (auto &c : cases) {
    compiled r = compile(c.source);
    EXPECT_EQ(r.errors, c.errors) << c.source;
    if (r.prog) free_prog(r.prog, true);
  }
}

TEST_F(Compiler, ExpressionCode) {
  const program *p = ok("int x; int *a;\n"
                        "int g() { return 1; }\n"
                        "void conv() { x = 1.5; }\n"
                        "void fold() { x = 2 + 3 * 4; }\n"
                        "string strs() { return \"ab\" + \"cd\"; }\n"
                        "void order() { a[g()] = g(); }\n"
                        "void incr() { int i; i++; 5; x; }\n"
                        "void defaults() { all_inventory(); get_dir(\"/\"); }\n"
                        "int counts() { return member_array(1, a) + member_array(1, a, 1); }\n"
                        "void math() { log(1.0); resolve(\"a\", \"b\"); }\n"
                        "int scan() { string s; int i; return sscanf(\"1 x\", \"%d %s\", i, s); }\n");
  ASSERT_NE(p, nullptr);
  // The constant 1.5 gets to_int before it is stored in the int x. Every function's code ends with
  // the implicit "const0, return".
  EXPECT_EQ(code_of(p, "conv"), (lines{"real 1.500000", "to_int", "push_identifier_lvalue x",
                                       "(void)assign", "const0", "return"}));
  // 2 + 3 * 4 is folded at compile time and pushed as a single byte, 14.
  EXPECT_EQ(code_of(p, "fold"),
            (lines{"byte 14", "push_identifier_lvalue x", "(void)assign", "const0", "return"}));
  EXPECT_EQ(code_of(p, "strs"), (lines{"string \"abcd\"", "return", "const0", "return"}));
  // The folded sum must leave neither operand behind as its own string-table entry.
  for (int i = 0; i < p->num_strings; i++) {
    EXPECT_STRNE(p->strings[i], "ab"); // the folded parts left the string table
    EXPECT_STRNE(p->strings[i], "cd");
  }
  // The right-hand g() is called first; the array and the second g() as its index are pushed only
  // after it, and then the indexed lvalue is formed.
  EXPECT_EQ(code_of(p, "order"),
            (lines{"call g                0", "identifier a", "call g                0",
                   "push_indexed_lvalue", "(void)assign", "const0", "return"}));
  // i++ used as a statement becomes a bare inc on the local. The statement 5 leaves no code, but x
  // is still pushed and popped.
  EXPECT_EQ(code_of(p, "incr"), (lines{"push_local_variable_lvalue LV0", "inc(x)",
                                       "identifier x", "pop", "const0", "return"}));
  // Arguments left out are filled in: all_inventory gets this_object(), and get_dir gets 0 as its
  // second argument.
  EXPECT_EQ(code_of(p, "defaults"),
            (lines{"this_object", "all_inventory", "pop", "string \"/\"", "const0", "get_dir",
                   "pop", "const0", "return"}));
  // member_array's operand is the number of arguments actually passed: 2 in the first call, 3 in
  // the second.
  EXPECT_EQ(code_of(p, "counts"),
            (lines{"const1", "identifier a", "member_array 2", "const1", "identifier a", "const1",
                   "member_array 3", "+", "return", "const0", "return"}));
  // log and resolve are reached through call_extra rather than by instructions of their own.
  EXPECT_EQ(code_of(p, "math"),
            (lines{"real 1.000000", "call_extra+log", "pop", "string \"a\"", "string \"b\"",
                   "call_extra+resolve", "pop", "const0", "return"}));
  // sscanf takes only its subject and format on the stack, with operand 2 for the two targets. The
  // targets are stored one by one after it returns, i (LV1) first and then s (LV0).
  EXPECT_EQ(code_of(p, "scan"),
            (lines{"string \"1 x\"", "string \"%d %s\"", "sscanf 2",
                   "push_local_variable_lvalue LV1", "(void)assign",
                   "push_local_variable_lvalue LV0", "(void)assign", "return", "const0",
                   "return"}));
}

// Adjacent literals and sums of literals become one constant; no part, and no text of a
// sum folded halfway, stays in the string table.
TEST_F(Compiler, JoinedStringLiterals) {
  const program *p = ok("string side() { return \"ab\" \"cd\" \"ef\"; }\n"
                        "string sum() { return \"a\" + \"b\" + \"c\"; }\n"
                        "string again() { return \"abc\"; }\n"
                        "string pairs() { return (\"w\" + \"x\") + (\"y\" + \"z\"); }\n"
                        "string right() { return \"q\" + (\"r\" \"s\" + \"t\"); }\n"
                        "string twice() { return \"u\" + \"u\" + \"ab\" \"cd\" \"ef\"; }\n"
                        "string cut(string s) { return \"m\" + \"n\" + s + \"o\" + \"p\"; }\n"
                        "int label(string s) { switch (s) { case \"k\" + \"l\": return 1; } return 0; }\n");
  ASSERT_NE(p, nullptr);
  // The expected body of a function that returns a single string constant, followed by the
  // implicit return.
  auto constant = [](const char *text) {
    return lines{std::string("string \"") + text + "\"", "return", "const0", "return"};
  };
  EXPECT_EQ(code_of(p, "side"), constant("abcdef"));
  EXPECT_EQ(code_of(p, "sum"), constant("abc"));
  EXPECT_EQ(code_of(p, "again"), constant("abc"));
  EXPECT_EQ(code_of(p, "pairs"), constant("wxyz"));
  EXPECT_EQ(code_of(p, "right"), constant("qrst"));
  EXPECT_EQ(code_of(p, "twice"), constant("uuabcdef"));
  // Folding stops at the first value that is not a literal. Since + groups from the left, "m" +
  // "n" becomes "mn", but "o" and "p" come after s and are added one at a time.
  EXPECT_EQ(code_of(p, "cut"), (lines{"string \"mn\"", "local LV0", "+", "string \"o\"", "+",
                                      "string \"p\"", "+", "return", "const0", "return"}));
  // A set, so the "abc" made by both sum and again counts once; "kl" comes from the folded case
  // label.
  std::set<std::string> strings;
  for (int i = 0; i < p->num_strings; i++) strings.insert(p->strings[i]);
  EXPECT_EQ(strings, (std::set<std::string>{"abcdef", "abc", "wxyz", "qrst", "uuabcdef", "mn", "o",
                                            "p", "kl"}));
}

TEST_F(Compiler, SpecialPrimaries) {
  const program *p = ok("mixed c() { return catch(throw(1)); }\n"
                        "int t() { return time_expression(1); }\n"
                        "function fv(object o) { return (: \"f\" :) || (: o, \"g\" :); }\n"
                        "mixed agg() { return ({ 1, 2 }) + ([ \"k\" : 3 ]); }\n"
                        "int cond(int a) { return !a ? 2 : 3; }\n"
                        "int pc(string s, object o) { string a; return parse_command(s, o, \"%s\", a); }\n"
                        "mixed calls(object o) { return o->f(1) + (*o)(2); }\n"
                        "int lor(int a, int b) { if (!a || !b) return 0; return 1; }\n");
  ASSERT_NE(p, nullptr);
  // The thrown value and end_catch sit between catch and the return of the catch's result.
  EXPECT_EQ(code_of(p, "c"), (lines{"catch 0005", "const1", "throw", "end_catch", "return",
                                    "const0", "return"}));
  EXPECT_EQ(code_of(p, "t"),
            (lines{"time_expression", "const1", "end_time_expression", "return", "const0", "return"}));
  // A function pointer given only a name gets this_object() as its object. The one with an
  // explicit object pushes the local o instead.
  EXPECT_EQ(code_of(p, "fv"),
            (lines{"string \"f\"", "(:this_object(),:)", "|| 0008 (001f)", "local LV0",
                   "string \"g\"", "(::)", "return", "const0", "return"}));
  EXPECT_EQ(code_of(p, "agg"), (lines{"const1", "byte 2", "aggregate 2", "string \"k\"", "byte 3",
                                      "aggregate_assoc 2", "+", "return", "const0", "return"}));
  // cond[0] pushes a; right after it comes a branch on non-zero, so no separate ! instruction is
  // emitted.
  lines cond = code_of(p, "cond");
  EXPECT_EQ(cond[1].rfind("branch_when_non_zero", 0), 0u) << "the ! is folded into the branch";
  // parse_command's operand 1 counts its one target; the match is stored into the local a (LV2)
  // after the call.
  EXPECT_EQ(code_of(p, "pc"),
            (lines{"local LV0", "local LV1", "string \"%s\"", "parse_command 1",
                   "push_local_variable_lvalue LV2", "(void)assign", "return", "const0", "return"}));
  // Both call forms compile to call_other with three stack items. The (*o) form goes through the
  // "(*)" instruction first.
  EXPECT_EQ(code_of(p, "calls"),
            (lines{"local LV0", "string \"f\"", "const1", "call_other 3", "local LV0", "(*)",
                   "byte 2", "call_other 3", "+", "return", "const0", "return"}));
  // The || jumps past the second !, so the if may not fold that ! into its branch.
  EXPECT_EQ(code_of(p, "lor"), (lines{"local LV0", "!", "|| 0005 (006e)", "local LV1", "!",
                                      "branch_when_zero 0004 (0073)", "const0", "return",
                                      "const1", "return", "const0", "return"}));
}

TEST_F(Compiler, LoopsAndShortcuts) {
  const program *p = ok("void f(int n) { int i; for (i = 0; i < n; i++) n; }\n"
                        "void w(int i) { while (i--) ; }\n"
                        "void nw(int i) { while (!i) i = 1; }\n"
                        "void d(int i) { do { if (i) break; continue; } while (i); }\n"
                        "void s(int i) { while (i) { switch (i) { case 1: break; default: "
                        "continue; } } }\n");
  ASSERT_NE(p, nullptr);
  // The for loop tests at the bottom: after the initial store it jumps to loop_cond. The body,
  // then loop_incr and loop_cond, follow, and a backward branch on non-zero repeats the body.
  EXPECT_EQ(code_of(p, "f"),
            (lines{"const0", "push_local_variable_lvalue LV1", "(void)assign", "jump 000f",
                   "local LV0", "pop", "loop_incr LV1", "loop_cond LV1", "local LV0", "<",
                   "bbranch_when_non_zero 000b (000a)", "const0", "return"}));
  // while (i--) becomes while_dec on the local, followed by the decrement itself.
  lines w = code_of(p, "w");
  ASSERT_EQ(w.size(), 6u);
  EXPECT_EQ(w[1], "while_dec LV0");
  EXPECT_EQ(w[2], "x--");
  // The third line from the end is the backward branch; the ! of while (!i) has been folded into
  // it as a branch on zero.
  lines nw = code_of(p, "nw");
  EXPECT_EQ(nw[nw.size() - 3].rfind("bbranch_when_zero", 0), 0u) << "the ! is folded into the branch";
  lines d = code_of(p, "d");
  EXPECT_EQ(d[1].rfind("branch_when_zero", 0), 0u);
  EXPECT_EQ(d[2].rfind("jump", 0), 0u); // break, patched past the test
  EXPECT_EQ(d[3].rfind("jump", 0), 0u); // continue, patched to the test
  // A continue taken from inside a switch inside a loop has to leave the switch first, and that
  // shows up as pop_break 1.
  lines s = code_of(p, "s");
  bool pop_break = false;
  for (auto &l : s) pop_break |= l == "pop_break 1";
  EXPECT_TRUE(pop_break) << "continue inside a switch inside a loop";
}

TEST_F(Compiler, Switches) {
  struct {
    const char *body;
    const char *kind;
    const char *errors;
  } cases[] = {
      {"case 1: case 2: case 3: break;", "fe", ""},
      {"case 1: case 5: case 9: break;", "f1", ""},
      {"case \"a\": case \"b\": case \"c\": break;", "1f", ""},
      {"case 0: case \"a\": break;", "1f", ""},
      {"case 3..5: break;", "f1", ""},
      {"case 5..3: case 1: break;", "fe", ""},
      {"case \"a\": case 1: break;", nullptr, "test.c: Mixed case label list not allowed line 1\n"},
      {"case 2..2: break;", nullptr, "test.c: Duplicate case in line 1 and 0 line 1\n"},
      {"default: break;", nullptr, "test.c: switch without case not supported line 1\n"},
      {"case 1: default: default: break;", nullptr, "test.c: Duplicate default line 1\n"},
      {"case \"a\"..\"b\": break;", nullptr,
       "test.c: String case labels not allowed as range bounds line 1\ntest.c: switch without case not supported line 1\n"},
  };
  // Each body is wrapped in a switch on a mixed argument, so both int and string labels are
  // accepted by the type checks.
  for (auto &c : cases) {
    std::string source = std::string("void f(mixed x) { switch (x) { ") + c.body + " } }\n";
    compiled r = compile(source);
    EXPECT_EQ(r.errors, c.errors) << c.body;
    // Cases that expect no program stop after their error text is checked.
    if (!r.prog) continue;
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    disassemble(f, r.prog, 0, r.prog->program_size);
    fclose(f);
    std::string listing(text, size);
    free(text);
    // The listing must name the switch's table type as "type: " followed by the case's expected
    // text.
    EXPECT_NE(listing.find(std::string("type: ") + c.kind), std::string::npos) << c.body << "\n" << listing;
    free_prog(r.prog, true);
  }
  compiled r = compile("void f() { case 1: ; default: ; }\n");
  EXPECT_EQ(r.errors, "test.c: Case outside switch line 1\ntest.c: Default outside switch line 1\n");
}

TEST_F(Compiler, InheritanceResolvesAndChainsInit) {
  // Two fake inheritables: room has an initialised global, and both define create.
  load_fake("room", "int lit = 1;\nvoid create() {}\nvoid reset() {}\n");
  load_fake("thing", "void create() {}\nint weight;\n");
  // "/thing.c", with its slash and suffix, must still reach the object entered as "thing", since
  // ok requires a clean compile.
  const program *p = ok("inherit \"room\";\ninherit \"/thing.c\";\n"
                        "int mine = 2;\n"
                        "void setup() { create(); room::create(); ::reset(); }\n");
  ASSERT_NE(p, nullptr);
  // Each inherit is counted once, and the variables of both parents come before the program's own.
  EXPECT_EQ(p->num_inherited, 2);
  EXPECT_EQ(p->num_variables, 3); // lit, weight, mine
  // Every entry named create resolves to the first inherit's.
  for (int i = 0; i < p->num_functions; i++) {
    // An entry named create or room::create must be one that came from a parent, and it must have
    // offset 0.
    const function &f = p->functions[i];
    if (strcmp(f.name, "create") == 0 || strcmp(f.name, "room::create") == 0) {
      EXPECT_TRUE(f.flags & FUNC_INHERITED) << f.name;
      EXPECT_EQ(f.offset, 0) << f.name;
    }
  }
  // __INIT calls the inherited initialiser first, then runs its own; its code is
  // appended at the end, where the jump at offset 0 leads.
  int init_at = p->program[1] | (p->program[2] << 8);
  // Disassembles only from the __INIT code to the end of the program, so every line read belongs
  // to the initialiser.
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  disassemble(f, p, init_at, p->program_size);
  fclose(f);
  lines init;
  std::istringstream in(std::string(text, size));
  free(text);
  for (std::string line; std::getline(in, line);) {
    // Every line in this range is an instruction line, so the six-character offset column is cut
    // from each one.
    line = line.substr(6);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    init.push_back(line);
  }
  ASSERT_GE(init.size(), 2u);
  // First the parent's initialiser is called and its result popped; then comes byte 2, which
  // starts the store of mine = 2.
  EXPECT_EQ(init[0].rfind("call ::__INIT", 0), 0u) << init[0];
  EXPECT_EQ(init[1], "pop");
  EXPECT_EQ(init[2], "byte 2");
}

TEST_F(Compiler, NomaskCannotBeRedefined) {
  // base marks one function and one variable nomask and leaves g open, so only redefining g is
  // allowed.
  load_fake("base", "nomask void f() {}\nnomask int v;\nvoid g() {}\n");
  struct {
    const char *source;
    const char *errors;
  } cases[] = {
      {"inherit \"base\";\nvoid f() {}\n",
       "test.c: Illegal to redefine 'nomask' function \"f\" line 2\n"},
      {"inherit \"base\";\nint v;\n", "test.c: Illegal to redefine 'nomask' variable \"v\" line 2\n"},
      {"inherit \"base\";\nvoid g() {}\n", ""},
      {"static untyped() { return 1; }\nint untyped();\n",
       "test.c: Called function not compiled with type testing. line 2\n"},
  };
  // Only the error text is checked; a program that is produced is freed.
  for (auto &c : cases) {
    compiled r = compile(c.source);
    EXPECT_EQ(r.errors, c.errors) << c.source;
    if (r.prog) free_prog(r.prog, true);
  }
}

TEST_F(Compiler, OversizedProgramsAreRefused) {
  // More code than 16-bit offsets reach.
  std::string big;
  // 24 functions of 400 assignments each. 100000 does not fit in a byte operand, so each store
  // takes several bytes, and the code outgrows what 16-bit offsets can address.
  for (int f = 0; f < 24; f++) {
    big += "void f" + std::to_string(f) + "() { int x;\n";
    for (int i = 0; i < 400; i++) big += "x = 100000;\n";
    big += "}\n";
  }
  compiled r = compile(big);
  EXPECT_EQ(r.prog, nullptr);
  EXPECT_NE(r.errors.find("Program too large"), std::string::npos) << r.errors.substr(0, 200);
  // More source lines than the line-number table can count.
  compiled lines = compile(std::string(65600, '\n') + "int x;\n");
  EXPECT_EQ(lines.prog, nullptr);
  EXPECT_NE(lines.errors.find("Too many lines in file"), std::string::npos);
}

TEST_F(Compiler, NothingLeaksFromFailedCompilations) {
  // Counts of distinct shared strings and of program blocks are taken before the failing compiles.
  // Each must be the same afterwards, so every string and block made along the way has been
  // released.
  auto strings = str_stats.num_distinct;
  auto blocks = total_num_prog_blocks;
  // A parse error after a literal, unbalanced braces after a string case label, and an inherit of
  // a missing file, each leaving strings already made behind it.
  for (const char *source : {"void f() { \"lost\"; string s = ; }\n",
                             "int x = \"leak\" + 1; void g() { switch(x) { case \"s\": } } }\n",
                             "inherit \"missing\";\nvoid f() { \"unused\"; }\n"}) {
    compiled r = compile(source);
    EXPECT_EQ(r.prog, nullptr) << source;
  }
  EXPECT_EQ(str_stats.num_distinct, strings);
  EXPECT_EQ(total_num_prog_blocks, blocks);
}

} // namespace

namespace {

// The stack need the pre-decoder finds for the named function.
int stack_need_of(const program *p, const char *name) {
  // stack_needs is built only on the first request, by running the pre-decoder over the whole
  // program; its entries follow the order of the function table.
  if (!p->stack_needs) predecode_program(const_cast<program *>(p)); // made as at a first call
  for (int i = 0; i < p->num_functions; i++)
    if (strcmp(p->functions[i].name, name) == 0) return p->stack_needs[i];
  // -1 when no function has the name.
  return -1;
}

} // namespace

TEST_F(Compiler, StackNeedsFollowEveryPath) {
  // Each function's greatest depth above its locals, on the path that goes deepest.
  const program *p = ok(R"(
int flat(int a, int b, int c) { return a + b * c; }
int branches(int a) { return a ? a : (a + (a + (a + (a + a)))); }
mixed literal() { return ({ 1, 2, 3, ({ 4, 5, 6 }) }); }
int cases(int a) {
    switch (a) {
    case 1: return a + (a + (a + (a + a)));
    default: return 0;
    }
}
int caught(int a) { return catch(a = a + (a + a)) ? 1 : 0; }
int scanned(string s) { int x, y, z; return sscanf(s, "%d %d %d", x, y, z); }
)");
  ASSERT_NE(p, nullptr);
  // Each pair gives the expected need above the function's locals on its deepest path; the notes
  // show which values are on the stack at that point.
  const std::pair<const char *, int> cases[] = {
      {"flat", 3},    // a, b, c
      {"branches", 5}, // the other branch: five a's before the first +
      {"literal", 6},  // 1 2 3, then 4 5 6 above them
      {"cases", 5},    // the switch pops its value; then as in branches
      {"caught", 3},   // a a a in the body; the catch's value after it, alone
      {"scanned", 5},  // the subject and format give way to the count and three values
  };
  // Each function is looked up by name in the same program, so the pre-decoder runs only once per
  // test.
  for (const auto &[name, need] : cases) EXPECT_EQ(stack_need_of(p, name), need) << name;
}
