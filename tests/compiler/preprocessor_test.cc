// The preprocessor: conditionals and their expressions, macros, includes, blocks and the
// predefined macros.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler_shared.h"
#include "compiler/lex.h"
#include "core/config.h"
#include "lex_fixture.h"
#include "test_env.h"

namespace {

using Preprocessor = LexTest;

// An undefined name in #if counts as 0, and #undef of a name never defined is silent. Inside a
// skipped branch, unknown directives are ignored, and an indented #endif is no directive at all,
// so the outer #endif is the one that closes the branch.
TEST_F(Preprocessor, Conditionals) {
  check({
      {"#if 0\na\n#else\nb\n#endif\nc", "id:b id:c", ""},
      {"#if 1\na\n#else\nb\n#endif", "id:a", ""},
      // Nested conditionals in a skipped branch are balanced, their #else included.
      {"#if 0\n#if 1\nx\n#else\ny\n#endif\nz\n#else\nw\n#endif", "id:w", ""},
      {"#if 1\n#if 0\nx\n#else\ny\n#endif\n#else\n#if 1\nz\n#endif\n#endif", "id:y", ""},
      {"#if 0\na\n#elif 0\nb\n#elif 1\nc\n#elif 1\nd\n#else\ne\n#endif", "id:c", ""},
      {"#if 1\na\n#elif 1\nb\n#else\nc\n#endif", "id:a", ""},
      {"#if FOO\na\n#endif", "", ""},
      {"#define FOO 3\n#if defined(FOO) && FOO > 2\nyes\n#endif", "id:yes", ""},
      {"#if defined( FOO ) || defined(BAR)\nyes\n#else\nno\n#endif", "id:no", ""},
      {"#define X\n#ifdef X\na\n#endif\n#ifndef X\nb\n#endif\n#ifndef Y\nc\n#endif", "id:a id:c", ""},
      {"#define X 1\n#undef X\n#ifdef X\na\n#endif\n#define X 2\nX", "2", ""},
      {"#undef NEVER\nok", "id:ok", ""},
      {"#if 0\n#bogus\n  #endif\n#endif\nx", "id:x", ""},
      // Directive names and arguments: comments are removed, the name ends at white space.
      {"#if 0 /* a comment */\na\n#endif // done\nb", "id:b", ""},
      {"#   if 1\na\n#  endif\n", "id:a", ""},
  });
}

// Most malformed conditions are reported and the whole directive is dropped, so the guarded lines
// are kept and the matching #endif becomes unexpected: #if 09 still yields x, since 09 is not a
// valid octal number. A missing ) is only reported and its #endif still matches. An unclosed #if
// is reported at end of file, one line past the last newline.
TEST_F(Preprocessor, ConditionalErrors) {
  check({
      {"#if defined FOO\n#endif",  "",
       "main.c: Missing ( in defined line 1\nmain.c: Condition too complex in #if line 1\n"
       "main.c: Unexpected #endif line 2\n"},
      {"#if defined(FOO\n#endif", "", "main.c: Missing ) in defined line 1\n"},
      {"#if 1 2\n#endif", "",
       "main.c: Condition too complex in #if line 1\nmain.c: Unexpected #endif line 2\n"},
      {"#if 09\nx\n#endif", "id:x",
       "main.c: Condition too complex in #if line 1\nmain.c: Unexpected #endif line 3\n"},
      {"#if 0\n#elif 1 2\na\n#endif", "id:a",
       "main.c: Condition too complex in #elif line 2\nmain.c: Unexpected #endif line 4\n"},
      {"#else\n#elif 1\n#endif", "",
       "main.c: Unexpected #else line 1\nmain.c: Unexpected #elif line 2\nmain.c: Unexpected #endif line 3\n"},
      {"#if 1\na\n", "id:a", "main.c: Missing #endif line 3\n"},
      {"#if 0\na\n", "", "main.c: Unexpected end of file while skipping line 3\n"},
      {"#ifdef\n#endif", "", "main.c: Illegal # command line 1\n"},
      {"#frobnicate\nx", "id:x", "main.c: Unrecognised # directive line 1\n"},
  });
}

// Conditions use 32-bit arithmetic with C precedence, so 3&5 == 1 is 3&(5==1), which is 0. Shifts
// are taken modulo 32, so 1<<33 is 2; division truncates toward zero, so -7/2 is -3. INT_MIN / -1
// gives INT_MIN and INT_MIN % -1 gives 0 rather than trapping. An unknown name counts as 0.
TEST_F(Preprocessor, ConditionalExpressions) {
  struct {
    const char *expression;
    bool value;
  } cases[] = {
      {"1+2*3 == 7", true},       {"(1+2)*3 == 9", true},        {"10/3 == 3", true},
      {"-7/2 == -3", true},       {"-7%2 == -1", true},          {"1 - 1 - 1 == -1", true},
      {"1<<31 < 0", true},        {"-16>>2 == -4", true},        {"1<<33 == 2", true},
      {"~0 == -1", true},         {"!0 == 1 && !5 == 0", true},  {"+3 == 3", true},
      {"3&5 == 1", false},        {"(3&5) == 1", true},          {"(6^3) == 5", true},
      {"(4|1) == 5", true},       {"2 >= 2 && 1 <= 0 || 1", true}, {"0x10 == 16 && 010 == 8", true},
      {"0XfF == 255", true},      {"1 ? 2 : 3 == 2", true},      {"0 ? 1 : 0", false},
      {"1 ? 0 : 1", false},       {"0 ? 1 : 2 ? 3 : 0", true},   {"2147483647 + 1 < 0", true},
      {"-2147483647-1 == (-2147483647-1)/-1", true}, {"(-2147483647-1) % -1 == 0", true},
      {"4294967296 == 0", true},  {"0xFFFFFFFF == -1", true},    {"UNDEFINED_NAME", false},
      {"1 > 2 == 0", true},       {"5 % 3 * 2 == 4", true},      {"3 != 3", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expression);
    // T and F mark which branch was taken, so one token tells the value of the condition.
    std::string source = std::string("#if ") + c.expression + "\nT\n#else\nF\n#endif\n";
    EXPECT_EQ(lex(source), c.value ? "id:T" : "id:F");
    EXPECT_EQ(errors, "");
  }
}

// On division or modulo by zero the error is reported and the left operand becomes the result: 1/0
// gives 1 (true), 0%0 gives 0 (false). The unary and operator errors instead drop the directive,
// so both branches' tokens come through.
TEST_F(Preprocessor, ConditionalExpressionErrors) {
  struct {
    const char *expression;
    const char *errors;
    bool value;
  } cases[] = {
      {"1/0", "division by 0 in #if", true}, // the left operand stays
      {"0%0", "modulo by 0 in #if", false},
      {"1 +", "missing expression in #if", true},
      {"(1", "bracket not paired in #if", true},
      {"@", "illegal character in #if", false},
      {"* 2", "illegal unary operator in #if", false},
      {"1 = 2", "illegal operator use in #if", false},
      {"1 ? 2", "'?' without ':' in #if", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expression);
    std::string source = std::string("#if ") + c.expression + "\nT\n#else\nF\n#endif\n";
    std::string tokens = lex(source);
    std::string expected = std::string("main.c: ") + c.errors + " line 1\n";
    if (!strstr(c.errors, "illegal unary") && !strstr(c.errors, "illegal operator")) {
      EXPECT_EQ(errors, expected);
      EXPECT_EQ(tokens, c.value ? "id:T" : "id:F");
    } else { // the directive was ignored, so #else and #endif are unexpected
      expected += "main.c: Condition too complex in #if line 1\n";
      // Only the prefix is compared, since reports of the unexpected #else and #endif follow it.
      EXPECT_EQ(errors.substr(0, expected.size()), expected);
      EXPECT_EQ(tokens, "id:T id:F");
    }
  }
}

// Arguments split only at commas on the top level: parentheses, strings and character constants
// protect commas and ')'. A parameter is also replaced inside a string in the body, so "x@y"
// becomes "1@y". Comments and a newline may separate the name from its '('. A function-like name
// without '(' stays an identifier and is reported. A self-referring macro stops at the expansion
// limit, and ten copies per step overflow the buffer.
TEST_F(Preprocessor, Macros) {
  check({
      {"#define N 42\nN+N", "42 + 42", ""},
      {"#define E\na E b", "id:a id:b", ""},
      {"#define F(x) x##1\nF(a)", "id:a1", ""},
      {"#define F(a,b) a\nF((1,2),3)", "( 1 , 2 )", ""},
      {"#define F(a,b) b a\nF( \"x,)\" , ')' )", "41 \"x,)\"", ""},
      {"#define F(a,b) a\nF(1)", "id:F", "main.c: Wrong number of macro arguments line 2\n"},
      {"#define F() 7\nF() F( )", "7 7", ""},
      {"#define F(x) x\nF;", "id:F", "main.c: Missing '(' in macro call line 2\n"},
      {"#define F(x) [x]\nF /* c */ \n (/* c */ 1)", "[ 1 ]", ""},
      {"#define S(x) \"x@y\"\nS(1)", "\"1@y\"", ""},
      {"#define MAX(a,b) ((a)>(b)?(a):(b))\nMAX(1,2)", "( ( 1 ) > ( 2 ) ? ( 1 ) : ( 2 ) )", ""},
      {"#define X 1 + \\\n 2\nX 'ab'", "1 + 2 97 id:b 0",
       "main.c: Illegal character constant line 3\nmain.c: Illegal character constant line 3\n"},
      // An argument spread over lines counts its line ends once.
      {"#define F(a,b) a b\nF(1,\n2)\n'ab'", "1 2 97 id:b 0",
       "main.c: Illegal character constant line 4\nmain.c: Illegal character constant line 4\n"},
      {"#define X X\nX", "id:X", "main.c: Too many macro expansions line 2\n"},
      {"#define F(a b) a\nF", "id:F", "main.c: Missing ',' in #define parameter list line 1\n"},
      {"#define F-1\n", "", "main.c: Illegal macro symbol line 1\n"},
      {"#define F(x) x\nF(\"a\nb\")", "", "main.c: Newline in string line 2\n"},
      {"#define F(x) x\nF(a#b)", "", "main.c: '#' expected line 2\n"},
      {"#define F(x) x\nF(a", "", "main.c: Unexpected end of file line 2\n"},
      {"#define F(x) x\nF(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25)", "",
       "main.c: Maximum macro argument count exceeded line 2\n"},
      {"#define F(a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y) a\n", "",
       "main.c: Too many macro arguments line 1\n"},
      {"#define A A A A A A A A A A\nA", "", "main.c: Macro expansion buffer overflow line 2\n"},
  });
  // A 256-character name is over the limit both as a macro name and as a parameter name.
  EXPECT_EQ(lex("#define " + std::string(256, 'N') + " 1\n"), "");
  EXPECT_EQ(errors, "main.c: Name too long line 1\n");
  EXPECT_EQ(lex("#define F(" + std::string(256, 'p') + ") 1\n"), "");
  EXPECT_EQ(errors, "main.c: Name too long line 1\n");
}

// ## joins outside macros as well, so a##b##c becomes abc. With blanks around it, ## is no paste
// and each # is illegal. A trailing ## with no name after it is dropped. A macro name on either
// side is expanded before pasting, so foo##B gives foobar, and only the last token of an expansion
// is joined (x yz). An argument is pasted before it is expanded, so F(WH) gives WHle, while
// whi##le gives the keyword while.
TEST_F(Preprocessor, TokenPasting) {
  check({
      {"#define CAT foo##bar\nCAT", "id:foobar", ""},
      {"a##b##c x##1 x ## y", "id:abc id:x1 id:x ILLEGAL ILLEGAL id:y", ""},
      {"#define B bar\nfoo##B", "id:foobar", ""},
      {"#define A foo\nA##bar", "id:foobar", ""},
      {"#define A x y\nA##z", "id:x id:yz", ""},
      {"#define F(a,b) a##b\nF(whi,le) F(1,2)", "kw:while 12", ""},
      {"#define WH whi\n#define F(a) a##le\nF(WH)", "id:WHle", ""},
      {"a## +", "id:a +", ""},
      {"a#b", "", "main.c: Single '#' in identifier -- use '##' for token pasting line 1\n"},
  });
  // The joined name is scanned afresh, with the limit of any name.
  EXPECT_EQ(lex(std::string(600, 'p') + "##" + std::string(600, 'q')), "");
  EXPECT_EQ(errors, "main.c: Line too long line 1\n");
}

// An identical body is silent. A changed body, or a change from function-like to object-like,
// warns, and the newer definition is the one used.
TEST_F(Preprocessor, RedefinitionWarnsOnlyWhenTheDefinitionChanges) {
  check({
      {"#define X 1\n#define X 1\nX", "1", ""},
      {"#define X 1\n#define X 2\nX", "2", "]Warning: redefinition of #define X\n"},
      {"#define X(a) a\n#define X 1\nX", "1", "]Warning: redefinition of #define X\n"},
  });
}

TEST_F(Preprocessor, EchoAndPragmas) {
  // #echo prints the rest of its line after one blank, keeping inner and trailing spaces.
  EXPECT_EQ(lex("#echo hello,  world \nx"), "id:x");
  EXPECT_EQ(errors, "hello,  world \n");
  struct {
    const char *source;
    int strict, save;
  } cases[] = {{"#pragma strict_types\n", 1, 0},
               {"#pragma strict_types   \n", 0, 0},
               {"#pragma save_binary\n", 0, 1},
               {"#pragma save_types\n", 0, 0},
               {"#pragma something else\n", 0, 0}};
  for (const auto &c : cases) {
    lex(c.source);
    EXPECT_EQ(pragma_strict_types, c.strict) << c.source;
    EXPECT_EQ(pragma_save_binaries, c.save) << c.source;
    EXPECT_EQ(errors, "");
  }
}

// Both quoted and angle includes look next to the including file first, then in /include and sys
// from the include list. A leading / starts at the mudlib root. .. is resolved against the
// including file's directory and may climb to the root but never above it, even when the path
// would lead back inside, as ../mudlib/top.h shows. A name that resolves to a directory cannot be
// included.
TEST_F(Preprocessor, IncludeSearch) {
  write_file("room/local.h", "from_room");
  write_file("include/local.h", "from_include");
  write_file("include/std.h", "from_std");
  write_file("sys/sys.h", "from_sys");
  write_file("top.h", "from_top");
  write_file("room/sub/deep.h", "#include \"../local.h\"\n#include </top.h>");
  write_file("../x.h", "outside_the_mudlib"); // in the parent of the mudlib root
  struct {
    const char *file, *source, *tokens, *errors;
  } cases[] = {
      {"room/a.c", "#include \"local.h\"", "id:from_room", ""},
      {"room/a.c", "#include <local.h>", "id:from_room", ""}, // next to the file first
      {"room/a.c", "#include <std.h>\n#include \"sys.h\"", "id:from_std id:from_sys", ""},
      {"room/a.c", "#include \"/top.h\"\n#include \"./local.h\"", "id:from_top id:from_room", ""},
      {"room/a.c", "#include \"sub/../local.h\"\n#include \"sub//deep.h\"", "id:from_room id:from_room id:from_top", ""},
      {"room/a.c", "#define HDR \"local.h\"\n#include HDR", "id:from_room", ""},
      {"room/a.c", "#include \"../top.h\"", "id:from_top", ""},
      {"room/a.c", "#include \"../local.h\"", "", "room/a.c: Cannot #include ../local.h line 1\n"},
      {"a.c", "#include \"../x.h\"", "", "a.c: Cannot #include ../x.h line 1\n"},
      {"room/a.c", "#include \"../../x.h\"", "", "room/a.c: Cannot #include ../../x.h line 1\n"},
      {"a.c", "#include \"../mudlib/top.h\"", "", "a.c: Cannot #include ../mudlib/top.h line 1\n"},
      {"a.c", "#include \"room\"", "", "a.c: Cannot #include room line 1\n"},
      {"a.c", "#include local.h", "", "a.c: Missing leading \" or < in #include line 1\n"},
      {"a.c", "#include \"local.h", "", "a.c: Missing trailing \" or > in #include line 1\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(lex_file(c.file, c.source), c.tokens);
    EXPECT_EQ(errors, c.errors);
  }
  // A file that includes itself twice would otherwise open 2^depth files.
  write_file("self.h", "x\n#include \"self.h\"\n#include \"self.h\"\n");
  std::string tokens = lex("#include \"self.h\"\ny");
  std::string expected = "id:x";
  // Exactly 32 x tokens and one error show that once the depth limit is reached, the chain stops
  // once instead of failing again in every branch.
  for (int depth = 1; depth < 32; depth++) expected += " id:x";
  EXPECT_EQ(tokens, expected);
  EXPECT_EQ(errors, "self.h: #include nested too deeply line 2\n");
  // A 925-character file name is rejected before any file is searched for.
  EXPECT_EQ(lex("#include \"" + std::string(925, 'n') + "\""), "");
  EXPECT_EQ(errors, "main.c: Include name too long. line 1\n");
}

TEST_F(Preprocessor, IncludedFilesKeepTheirOwnNamesLinesAndPragma) {
  write_file("inc.h", "#pragma strict_types\n\n'ab';\n");
  static std::string seen;
  seen.clear();
  // A lambda without captures converts to the plain function pointer after_token needs, which is
  // why the record lives in a static. main_file_name stays main.c, while current_file follows the
  // file the token came from.
  after_token = [] { seen += std::string(main_file_name()) + "|" + current_file + " "; };
  EXPECT_EQ(lex("#pragma save_binary\nx\n#include \"inc.h\"\ny 'cd'"), "id:x 97 id:b 59 id:y 99 id:d 0");
  EXPECT_EQ(seen, "main.c|main.c main.c|inc.h main.c|inc.h main.c|inc.h main.c|main.c main.c|main.c "
                  "main.c|main.c main.c|main.c ");
  EXPECT_EQ(errors,
            "inc.h: Illegal character constant line 3\ninc.h: Illegal character constant line 3\n"
            "main.c: Illegal character constant line 4\nmain.c: Illegal character constant line 4\n");
  EXPECT_EQ(pragma_strict_types, 0); // restored when the included file ended
  // A_INCLUDES holds each included name as a NUL-terminated string: inc.h plus its terminator is 6
  // bytes.
  ASSERT_EQ(areas[A_INCLUDES].current_size, 6u);
  EXPECT_STREQ(areas[A_INCLUDES].block, "inc.h");
}

// A stand-in for the parser's code emission: one byte per token.
void emit_one_byte() {
  // Each token adds exactly one byte of code, so a code offset equals the number of tokens read so
  // far.
  char op = 0;
  add_to_area(A_PROGRAM, &op, 1);
}

TEST_F(Preprocessor, LineNumberTable) {
  // Line n's entry is the code offset where line n ends; an included file's code counts
  // toward the #include line; skipped lines are recorded too.
  write_file("two.h", "x\ny\n");
  after_token = emit_one_byte;
  lex("a b\nc\n#include \"two.h\"\nd\n#if 0\nskipped\n#endif\ne\n");
  // Entries are 16-bit, so the entry count is the area's byte size divided by two.
  const uint16_t *table = reinterpret_cast<const uint16_t *>(areas[A_LINENUMBERS].block);
  std::vector<uint16_t> entries(table, table + areas[A_LINENUMBERS].current_size / 2);
  EXPECT_EQ(entries, (std::vector<uint16_t>{2, 3, 5, 6, 6, 6, 6, 7}));
  EXPECT_EQ(total_lines, 10);
}

// A text block after @END ends at a line that starts with END followed by no further name
// character, so ENDING does not end it. Text after the terminator on the @ line becomes the first
// content, while trailing blanks there are dropped. Contents are taken raw, with no escapes. @@
// builds an array with one string per line. A terminator that is not a name is rejected.
TEST_F(Preprocessor, TextAndArrayBlocks) {
  check({
      {"@END\nline one\n \"q\" \\ \nEND\n;", "\"line one\n \"q\" \\ \n\" ;", ""},
      {"@END  \nx\nEND;", "\"x\n\" ;", ""},
      {"@END more\nx\nENDING\nEND z", "\"more\nx\nENDING\n\" id:z", ""},
      {"@@END\na\n\"b\"\\\nEND", "({ \"a\" , \"\"b\"\\\" } )", ""},
      {"@@X\nX", "({ } )", ""},
      {"@ x", "id:x", "main.c: Illegal terminator line 1\n"},
      {"@END\nabc", "\"abc\n\"", "main.c: End of file in text block line 2\n"},
      {"@@END\nabc", "({ \"abc\" } )", "main.c: End of file in array block line 2\n"},
      {"@END\na\nEND\n'xy'", "\"a\n\" 120 id:y 0",
       "main.c: Illegal character constant line 4\nmain.c: Illegal character constant line 4\n"},
  });
  std::string big = "@END\n";
  for (int i = 0; i < 100; i++) big += std::string(90, 'x') + "\n";
  big += "END\nz";
  EXPECT_EQ(lex(big), "\"\" id:z");
  EXPECT_EQ(errors, "main.c: Text block exceeded maximum length line 91\n");
}

TEST_F(Preprocessor, PredefinedMacros) {
  // Command-line defines split at the first '=': FOO=1=2 defines FOO as 1=2, and BAR with no '='
  // is defined empty. Redefining the built-in __PORT__ warns, and the command-line value wins.
  // __DIR__ is the file's directory with a trailing slash.
  std::vector<std::string> saved = command_line_defines;
  command_line_defines = {"FOO=1=2", "BAR", "__PORT__=7"};
  port_number = 5555; // a -p flag does not change what programs see
  EXPECT_EQ(lex_file("room/sub/a.c",
                     "__DIR__ VESK3 ORVIK SAVE_EXTENSION __ARCH__ __OPTIMIZATION__ MUD_NAME "
                     "__VERSION__ FOO BAR HAS_LIGHT USE_EUID"),
            "\"room/sub/\" \".o\" \"OS/2!\" \"O\" \"Testmud\" \"Orvik 0.9.20\" 1 = 2");
  EXPECT_EQ(errors, "]Warning: redefinition of #define __PORT__\n");
  EXPECT_EQ(lex("__PORT__"), "7");
  command_line_defines = saved;
  // With the list restored, __PORT__ is back to its configured value, and __DIR__ is empty for a
  // file at the root.
  EXPECT_EQ(lex("__PORT__ __DIR__"), "4242 \"\"");
  std::string compiler = lex("__COMPILER__ __COMPILER_VERSION__");
  // Only checked to be a string literal, because the compiler text itself is not fixed here.
  EXPECT_EQ(compiler.front(), '"');
  EXPECT_EQ(errors, "");
}

TEST_F(Preprocessor, QuotesInWorldAndDirectoryNamesCannotInjectCode) {
  compiler_test_setup("Evil\" + x + \"\\");
  // A quote and a backslash in the world name stay inside one string token, so the name cannot end
  // the literal early and add code. The same holds for a directory name in __DIR__.
  EXPECT_EQ(lex("MUD_NAME"), "\"Evil\" + x + \"\\\"");
  compiler_test_setup();
  write_file("we\"ird\\dir/a.c", "__DIR__");
  EXPECT_EQ(lex_file("we\"ird\\dir/a.c", nullptr), "\"we\"ird\\dir/\"");
}

} // namespace

namespace {

using PreprocessorStartup = LexTest;

TEST_F(PreprocessorStartup, BadIncludeListsAndDefinesStopTheDriver) {
  // The threadsafe style runs each death test in a re-executed process, so the exits and aborts
  // below do not end the test run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(set_inc_list(""), testing::ExitedWithCode(255),
              "The config string 'include dirs' must bet set.\nIt should contain a list of all "
              "directories to be searched\nfor include files, separated by a ':'.\n");
  // Each of these forms (.., ., a leading slash, a doubled slash, a blank) is refused with the
  // same message and exit code.
  for (const char *bad : {"include:../etc", "a/../b", "./x", "//abs", "with space", "a/./b"})
    EXPECT_EXIT(set_inc_list(bad), testing::ExitedWithCode(255),
                "'include dirs' must give paths without any '..'\n")
        << bad;
  std::vector<std::string> saved = command_line_defines;
  command_line_defines = {std::string(256, 'N') + "=1"};
  EXPECT_DEATH(start_new_file(stdin), "NSIZE exceeded");
  command_line_defines = {"LONG=" + std::string(4096, 'v')};
  EXPECT_DEATH(start_new_file(stdin), "MLEN exceeded");
  // 255 characters of name and a 4095-character body are just inside the limits that the
  // 256-character name and the 4096-character body exceed.
  command_line_defines = {std::string(255, 'N') + "=" + std::string(4094, ' ') + "7"};
  EXPECT_EQ(lex(std::string(255, 'N')), "7");
  command_line_defines = saved;
}

} // namespace
