/*
 * Runs the lexer over a file in a fresh temporary directory and flattens each token into a short
 * text form, so a test compares one string. SetUp creates the temporary directory with a mudlib
 * directory inside it, changes into the mudlib and sets the include list. write_file places
 * sources relative to that root. lex_file opens the file, points the shared current_file at a heap
 * copy, captures stderr while yylex runs to the end, and keeps the captured text in errors. render
 * reads the token's value from the global yylval, so it must run right after each yylex, before
 * the next token overwrites it. TearDown frees the compiler's global tables and removes the whole
 * temporary tree.
 */
#include "lex_fixture.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "compiler/compiler_shared.h"
#include "compiler/lex.h"
#include "compiler/program.h"
#include "compiler/simul_efun_table.h"
#include "core/malloc.h"
#include "test_env.h"

namespace {

// Gives the source spelling of multi-character operators and a few special tokens. Anything else
// returns null, and render then treats it as a keyword or a single character.
const char *token_name(int t) {
  switch (t) {
  case L_INC: return "++";
  case L_DEC: return "--";
  case L_ARROW: return "->";
  case L_ADD_EQ: return "+=";
  case L_SUB_EQ: return "-=";
  case L_MULT_EQ: return "*=";
  case L_DIV_EQ: return "/=";
  case L_MOD_EQ: return "%=";
  case L_AND_EQ: return "&=";
  case L_OR_EQ: return "|=";
  case L_XOR_EQ: return "^=";
  case L_LSH_EQ: return "<<=";
  case L_RSH_EQ: return ">>=";
  case L_LAND: return "&&";
  case L_LOR: return "||";
  case L_EQ: return "==";
  case L_NE: return "!=";
  case L_LE: return "<=";
  case L_GE: return ">=";
  case L_LSH: return "<<";
  case L_RSH: return ">>";
  case L_NOT: return "!";
  case L_RANGE: return "..";
  case L_COLON_COLON: return "::";
  case L_ARRAY_OPEN: return "({";
  case L_MAPPING_OPEN: return "([";
  case L_FUNCTION_OPEN: return "(:";
  case L_EFUN_SCOPE: return "efun";
  case L_ASM: return "asm";
  case L_ILLEGAL: return "ILLEGAL";
  }
  return nullptr;
}

// Single-character tokens are their own character code, so the final fallback turns token ';' back
// into ";". Tokens that carry a value print their yylval field behind a prefix (id:, local:,
// func:, efun:, simul:, r for reals), which keeps the kinds apart in expected strings.
std::string render(int t) {
  char buf[64];
  switch (t) {
  case L_NUMBER:
    return std::to_string(yylval.number);
  case L_REAL:
    snprintf(buf, sizeof buf, "r%g", static_cast<double>(yylval.real));
    return buf;
  case L_STRING:
  case L_IDENTIFIER: {
    // The lexer hands over a heap string for these two tokens; it is copied and then freed here,
    // so a lexing run leaves nothing allocated.
    std::string text = yylval.string;
    xfree(yylval.string);
    return t == L_STRING ? "\"" + text + "\"" : "id:" + text;
  }
  case L_LOCAL_NAME:
    return "local:" + std::to_string(yylval.number);
  case L_DEFINED_NAME:
    return "func:" + std::to_string(yylval.number);
  case L_EFUN:
    return "efun:" + std::to_string(yylval.number);
  case L_SIMUL_EFUN:
    return std::string("simul:") + yylval.simul->name;
  }
  if (const char *name = token_name(t)) return name;
  static const char *const words[] = {
      "break",   "buffer",  "case",    "catch",         "continue", "default", "do",
      "else",    "float",   "for",     "function",      "if",       "inherit", "int",
      "mapping", "mixed",   "nomask",  "object",        "parse_command", "private",
      "protected", "public", "return", "sscanf",        "static",   "status",  "string",
      "switch",  "time_expression",    "varargs",       "void",     "while"};
  // Holds the table in step with the token numbers: the keywords must be consecutive from L_BREAK
  // to L_WHILE, in this order.
  static_assert(sizeof words / sizeof words[0] == L_WHILE - L_BREAK + 1);
  if (t >= L_BREAK && t <= L_WHILE) return std::string("kw:") + words[t - L_BREAK];
  return std::string(1, static_cast<char>(t));
}

} // namespace

void LexTest::SetUp() {
  compiler_test_setup();
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  saved_cwd = cwd;
  // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array rather than a
  // literal.
  char pattern[] = "/tmp/orvik_lex_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  outside = pattern;
  // The mudlib sits one level below the temporary directory, so tests can put a file just outside
  // it and check that includes cannot reach it.
  root = outside + "/mudlib";
  std::filesystem::create_directories(root);
  ASSERT_EQ(chdir(root.c_str()), 0);
  set_inc_list("/include:sys");
  num_parse_error = 0;
}

void LexTest::TearDown() {
  free_all_local_names();
  discard_function_entries();
  free_areas();
  free_simul_efuns();
  free_inc_list();
  EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
  std::filesystem::remove_all(outside);
}

void LexTest::write_file(const std::string &path, const std::string &text) {
  std::filesystem::path p = std::filesystem::path(root) / path;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string LexTest::lex_file(const char *name, const char *source) {
  if (source) write_file(name, source);
  FILE *f = fopen(name, "r");
  EXPECT_NE(f, nullptr) << name;
  if (!f) return "";
  current_file = static_cast<char *>(xalloc(strlen(name) + 1));
  strcpy(current_file, name);
  num_parse_error = 0;
  // Errors are printed to stderr throughout the run, including those end_new_file reports at end
  // of file, so the capture is only read after end_new_file.
  testing::internal::CaptureStderr();
  start_new_file(f);
  std::string out;
  for (int t; (t = yylex()) != 0;) {
    if (!out.empty()) out += ' ';
    out += render(t);
    if (after_token) after_token();
  }
  end_new_file();
  errors = testing::internal::GetCapturedStderr();
  fclose(f);
  xfree(current_file);
  current_file = nullptr;
  return out;
}
