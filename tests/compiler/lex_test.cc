// The lexer proper: operators, literals, identifiers and their classification.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "compiler/compiler_shared.h"
#include "compiler/functab_tree.h"
#include "compiler/instrs.h"
#include "compiler/lex.h"
#include "compiler/program.h"
#include "compiler/simul_efun_table.h"
#include "core/main.h"
#include "core/malloc.h"
#include "lex_fixture.h"
#include "test_env.h"
#include "values/stralloc.h"

namespace {

using Lexer = LexTest;

// Longest match wins: a+++b gives ++ then +, and x<<=1 gives <<=. The ({ opener forms even across
// blanks and a newline, while (:: gives ( and :: because :: is taken before (:. A lone dot is
// illegal and does not start a real, so .5 becomes ILLEGAL then 5.
TEST_F(Lexer, Operators) {
  check({
      {"++ -- -> += -= *= /= %= &= |= ^= <<= >>=", "++ -- -> += -= *= /= %= &= |= ^= <<= >>=", ""},
      {"&& || == != <= >= << >> ! .. ::", "&& || == != <= >= << >> ! .. ::", ""},
      {"+ - * / % & | ^ < > = ( ) , ; ? [ ] { } ~ :", "+ - * / % & | ^ < > = ( ) , ; ? [ ] { } ~ :", ""},
      {"a+++b", "id:a ++ + id:b", ""},
      {"x<<=1>>2", "id:x <<= 1 >> 2", ""},
      {"({ ([ (: (::f) (  \n {", "({ ([ (: ( :: id:f ) ({", ""},
      {"(: :)", "(: : )", ""},
      {". .5 $ ` \\", "ILLEGAL ILLEGAL 5 ILLEGAL ILLEGAL ILLEGAL", ""},
      {"a # b", "id:a ILLEGAL id:b", ""},
      // A directive must start in the first column.
      {"   #define X 1\nX", "ILLEGAL id:define id:X 1 id:X", ""},
      {"a /* x\ny */ b // c\nc", "id:a id:b id:c", ""},
      {"a /* never closed", "id:a", "main.c: End of file in a comment line 1\n"},
      // The same operators out of a macro's expansion, read a character at a time.
      {"#define O ++ -- -> += -= *= /= %= &= |= ^= <<= >>= && || == != <= >= << >> ! .. :: "
       "+ - * / % & | ^ < > = : a+++b x<<=1>>2<<y<=z /=.!\nO",
       "++ -- -> += -= *= /= %= &= |= ^= <<= >>= && || == != <= >= << >> ! .. :: "
       "+ - * / % & | ^ < > = : id:a ++ + id:b id:x <<= 1 >> 2 << id:y <= id:z /= ILLEGAL !",
       ""},
  });
}

// The compound assignment tokens pass the instruction the parser will emit in yylval.number. Each
// source is a single token, so the value left in yylval after lex returns belongs to it.
TEST_F(Lexer, AssignmentTokensCarryTheirInstruction) {
  struct {
    const char *source;
    int instruction;
  } cases[] = {{"+=", F_ADD_EQ},   {"-=", F_SUB_EQ}, {"*=", F_MULT_EQ}, {"/=", F_DIV_EQ},
               {"%=", F_MOD_EQ},   {"&=", F_AND_EQ}, {"|=", F_OR_EQ},   {"^=", F_XOR_EQ},
               {"<<=", F_LSH_EQ},  {">>=", F_RSH_EQ}};
  for (const auto &c : cases) {
    lex(c.source);
    EXPECT_EQ(yylval.number, c.instruction) << c.source;
  }
}

// Integers wrap to 32 bits: 2147483648 becomes -2147483648, 4294967296 becomes 0 and 0xffffffff
// becomes -1. A digit run followed by .. stays an integer, so 1..3 lexes as 1 .. 3. A 1020-digit
// line overflows the line buffer and yields no token at all.
TEST_F(Lexer, Numbers) {
  check({
      {"0 7 010 0x1F 0X1f 0xffffffff", "0 7 10 31 31 -1", ""},
      {"2147483647 2147483648 4294967296 4294967297", "2147483647 -2147483648 0 1", ""},
      {"1.5 0.25 3. 1.0", "r1.5 r0.25 r3 r1", ""},
      {"1..3 a[1..2] 1.5..2", "1 .. 3 id:a [ 1 .. 2 ] r1.5 .. 2", ""},
      {"12abc", "12 id:abc", ""},
      {std::string(1020, '7').c_str(), "", "main.c: Line too long line 1\n"},
  });
  lex("0.1");
  EXPECT_EQ(yylval.real, 0.1f); // single precision
  // 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to 16777216.
  lex("16777217.0");
  EXPECT_EQ(yylval.real, 16777216.0f);
}

// Unknown escapes keep the character (\q gives q). A character constant reads its byte unsigned,
// so '\xe9' is 233 and not negative. For 'ab' the lexer yields 97, then b as an identifier, then
// the stray quote as 0, with two errors.
TEST_F(Lexer, StringAndCharacterLiterals) {
  check({
      {"\"a\\\nb\" x", "\"ab\" id:x", ""},
      {"\"\\q\\\"\\\\\"", "\"q\"\\\"", ""},
      {"\"tab\\there\"", "\"tab\there\"", ""},
      {"\"a\\nb\\rc\\bd\"", "\"a\nb\rc\bd\"", ""},
      {"\"\"", "\"\"", ""},
      {"'a' '\\n' '\\t' '\\'' '\\\\' ' '", "97 10 9 39 92 32", ""},
      {"'\xe9'", "233", ""},
      {"'ab'", "97 id:b 0",
       "main.c: Illegal character constant line 1\nmain.c: Illegal character constant line 1\n"},
      {"\"never closed", "\"\"", "main.c: End of file in string line 1\n"},
      {("\"" + std::string(1020, 'x') + "\"").c_str(), "", "main.c: Line too long line 1\n"},
  });
  // A backslash-newline is dropped and counted; a raw newline is kept and counted.
  lex("\"a\\\nb\nc\"\n'xy'");
  EXPECT_EQ(errors, "main.c: Illegal character constant line 4\nmain.c: Illegal character constant line 4\n");
}

TEST_F(Lexer, ReservedWordsAndSpecialNames) {
  const char *words =
      "break buffer case catch continue default do else float for function if inherit int "
      "mapping mixed nomask object parse_command private protected public return sscanf "
      "static status string switch time_expression varargs void while";
  std::string expected;
  for (const char *p = words; *p;) {
    const char *end = strchr(p, ' ');
    std::string w = end ? std::string(p, end) : std::string(p);
    expected += (expected.empty() ? "kw:" : " kw:") + w;
    p = end ? end + 1 : p + strlen(p);
  }
  EXPECT_EQ(lex(words), expected);
  check({
      {"efun asm efun::write", "efun asm efun :: efun:117", ""},
      {"Int breaks _x x_1", "id:Int id:breaks id:_x id:x_1", ""},
      {"\xe9t\xe9", "ILLEGAL id:t ILLEGAL", ""},
  });
  // Type words carry their type, modifiers their bit.
  lex("mixed");
  EXPECT_EQ(yylval.number, TYPE_ANY);
  lex("status");
  EXPECT_EQ(yylval.number, TYPE_NUMBER);
  lex("varargs");
  EXPECT_EQ(yylval.number, MOD_VARARGS);
  // A 1020-character name is as much too long as a number and also yields no token.
  EXPECT_EQ(lex(std::string(1020, 'n')), "");
  EXPECT_EQ(errors, "main.c: Line too long line 1\n");
}

// The expected line shows the lookup order: locals, then the program's own functions, then
// simul_efuns, then efuns, else a plain identifier. shout is offered by the simul_efun object but
// is also defined here, so it resolves to func:0. Of two locals named x the later one, number 2,
// wins. The hidden entry base::write does not match base. After the locals are freed, x is a plain
// identifier again.
TEST_F(Lexer, IdentifiersAreClassifiedInOrder) {
  // The simul_efun object offers say (shadowing the efun) and shout; its static helper,
  // its private secret and a mere prototype are not offered.
  program *sefun = allocate_program_block(2, 5, 0, 0, 0);
  const char *names[] = {"say", "helper", "secret", "shout", "later"};
  int types[] = {TYPE_VOID, TYPE_VOID | MOD_STATIC, TYPE_NUMBER | MOD_PRIVATE, TYPE_VOID, TYPE_VOID};
  for (int i = 0; i < 5; i++) {
    sefun->functions[i].name = make_shared_string(names[i]);
    sefun->functions[i].type = static_cast<uint16_t>(types[i]);
    add_function(sefun->functions, &sefun->function_root, i);
  }
  // later is marked undefined, so it stays a prototype and get_simul_efuns does not offer it.
  sefun->functions[4].flags = FUNC_UNDEFINED;
  sefun->name = string_copy("secure/sefun.c");
  get_simul_efuns(sefun);
  free_program_block(sefun, true);

  // The program being compiled defines shout and create, and has a hidden entry.
  for (const char *name : {"shout", "create", "base::write"}) {
    function f{};
    f.name = make_shared_string(name);
    // Names with a colon are flagged hidden, as inherited entries are, so that lookup does not
    // find them by their short part.
    if (strchr(name, ':')) f.flags = FUNC_HIDDEN;
    append_function_entry(f);
  }
  add_local_name("x", TYPE_NUMBER);
  add_local_name("y", TYPE_NUMBER);
  add_local_name("x", TYPE_STRING); // declared last: wins

  EXPECT_EQ(lex("x y say shout create write helper secret later int z base"),
            "local:2 local:1 simul:say func:0 func:1 efun:117 id:helper id:secret id:later kw:int id:z id:base");
  free_all_local_names();
  EXPECT_EQ(lex("x"), "id:x");
}

TEST_F(Lexer, GarbageNeverCrashes) {
  // Fragments that stress the scanner's states, joined at random.
  const char *pieces[] = {"#define F(a,b) a##b\n", "#if ", "#else\n", "#endif\n", "F(", ")", "(", ",",
                          "\"", "'", "\\", "@", "@@", "END\n", "/*", "*/", "//", "\n", "#", "##",
                          "0x", "1..", ".", "#elif ", "defined(", "?", ":",
                          "\xff", "\x01", " ", "F", "x", "#undef F\n", "#define X X X\n", "X"};
  // A fixed seed makes the 300 rounds the same on every run, so any crash can be reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; round++) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; i++) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    lex(text);
  }
  // Nothing of a broken compilation is left to disturb the next one.
  EXPECT_EQ(lex("a 1 \"s\""), "id:a 1 \"s\"");
  EXPECT_EQ(errors, "");
}

} // namespace
