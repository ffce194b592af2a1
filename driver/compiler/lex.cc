// The preprocessor and lexer.
//
// Input comes from the current file, or first from the push-back buffer: macro
// expansions, re-read directives and array blocks are pushed back and scanned afresh.
// All scanning works on fixed buffers; every limit is an error with its message. A fatal
// error reports through yyerror, sets lex_fatal_flag and unwinds to yylex by throwing
// lex_fatal; from then on yylex returns end of input.
//
// A file is read a piece at a time into a buffer of its own. The common runs (white
// space and line ends, the rest of a name or a number, the plain characters of a string
// literal, comments) are taken from the piece at once, when no pushed-back character
// waits; every such run leaves exactly the state that reading it one lex_getc at a time
// would leave (the last two characters, what waits pushed back, the line count).
//
// Characters are unsigned bytes throughout; classification is the POSIX locale's, done
// here by hand so that bytes above 127 are never letters whatever the host locale.
#include "compiler/lex.h"
#include "compiler/token_stream.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/compiler_shared.h"
#include "compiler/efun_defs.h"
#include "compiler/instrs.h"
#include "compiler/program.h"
#include "compiler/simul_efun_table.h"
#include "core/config.h"
#include "core/debug.h"
#include "core/main.h"
#include "core/malloc.h"
#include "core/output.h"
#include "core/rc.h"
#include "values/hash.h"
#include "values/stralloc.h"

char *current_file;
int current_line;
int total_lines;
int pragma_strict_types;
int pragma_save_binaries;
lex_value yylval;

namespace {

constexpr int PUSHBACK_SIZE = 10000;
constexpr int PUSHBACK_STRING_ROOM = 9989; // a pushed string must leave this much
constexpr int MAXLINE = 1024;              // yytext
constexpr int MAX_TOKEN = 1019;            // characters kept in yytext
constexpr int PASTE_SIZE = 1024;
constexpr int NSIZE = 256;       // a macro or parameter name is shorter
constexpr int MAX_BODY = 4094;   // stored macro text
constexpr int MAX_D_VALUE = 4095;
constexpr int DEFMAX = 10000;    // macro arguments, and a macro expansion
constexpr int NARGS = 24;        // parameters of a macro
constexpr int MAX_EXPANSIONS = 25000;
constexpr int MACRO_BUCKETS = 33;
constexpr int MAX_INCLUDE_NAME = 924;
constexpr int BLOCK_PIECE = 4096; // a text or array block fills at most two pieces
constexpr int MAX_BLOCK_TEXT = 2 * (BLOCK_PIECE - 1);
constexpr int MAX_IF_DEPTH = 1000; // nesting of operands in one #if
// Open #include files. Without a bound a file that includes itself would hold a
// descriptor per level, and one that includes itself twice would never finish.
constexpr int MAX_INCLUDE_DEPTH = 32;
constexpr size_t SOURCE_PIECE = 16384; // bytes of a file read at once

struct lex_fatal {};

// ---- Character classes (POSIX locale) ----

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_xdigit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The identifier and white-space characters as tables: the scanner asks for every
// character of a name, and of the space between tokens.
constexpr std::array<bool, 256> ident_chars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; c++) table[c] = is_alpha(c) || is_digit(c) || c == '_';
  return table;
}();
bool is_ident(unsigned char c) { return ident_chars[c]; }
bool is_ident(int c) { return c >= 0 && ident_chars[static_cast<unsigned>(c) & 0xff]; }
constexpr std::array<bool, 256> space_chars = [] {
  std::array<bool, 256> table{};
  for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = true;
  return table;
}();
bool is_space(unsigned char c) { return space_chars[c]; }
bool is_space(int c) { return c >= 0 && space_chars[static_cast<unsigned>(c) & 0xff]; }

// ---- Input state ----

// The file being read: its stream, and the piece of it in `buf`, of which `pos` .. `end`
// is not read yet.
struct source_file {
  FILE *stream;
  unsigned char *buf; // SOURCE_PIECE bytes
  const unsigned char *pos, *end;
  bool ended; // the stream gave its end (or an error): it is not read again
};
source_file src;
unsigned char main_piece[SOURCE_PIECE]; // the main file's buffer; included files allocate theirs

source_file open_piece(FILE *stream, unsigned char *buf) { return {stream, buf, buf, buf, false}; }

char pushback[PUSHBACK_SIZE];
int pushback_len;
int last_chars[2];
char yytext[MAXLINE];
const char *efun_name; // of the last L_EFUN: the efun table's text of the name
char paste_buf[PASTE_SIZE];
int paste_len;
bool lex_fatal_flag;
int expansion_count;
char *main_file;

struct macro {
  macro *next;
  char *name;
  int undef; // invisible once non-zero
  char *body;
  int nargs; // -1: no argument list
};
macro *macro_table[MACRO_BUCKETS];

struct include_record {
  include_record *next;
  source_file source; // the including file, where it was left
  int line;
  char *file;
  int last_chars[2];
  int strict_types;
};
include_record *include_stack;
int include_depth;

enum cond_state { EXPECT_ELSE, EXPECT_ENDIF };
struct condition {
  condition *next;
  cond_state state;
};
condition *cond_stack;

char **inc_list;
int inc_list_size;

char *heap_copy(const char *text, size_t len) {
  char *copy = static_cast<char *>(xalloc(len + 1));
  memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}
char *heap_copy(const char *text) { return heap_copy(text, strlen(text)); }

// ---- Errors ----

[[noreturn]] void lexfatal(const char *message) {
  yyerror(message);
  lex_fatal_flag = true;
  throw lex_fatal{};
}

// A fatal error after which the current token is still returned.
void lexfatal_soft(const char *message) {
  yyerror(message);
  lex_fatal_flag = true;
}

// ---- Reading and pushing back ----

// Reads the next piece of the current file and takes its first character; -1 at the end.
int next_piece() {
  if (!src.ended) {
    size_t n = fread(src.buf, 1, SOURCE_PIECE, src.stream);
    if (n > 0) {
      src.pos = src.buf + 1;
      src.end = src.buf + n;
      return src.buf[0];
    }
    src.ended = true;
  }
  return -1;
}

inline int lex_getc() {
  int c;
  if (pushback_len > 0)
    c = static_cast<unsigned char>(pushback[--pushback_len]);
  else if (src.pos < src.end)
    c = *src.pos++;
  else
    c = next_piece();
  last_chars[0] = last_chars[1];
  last_chars[1] = c;
  return c;
}

// The characters of the piece that can be taken as a run now: none while pushed-back
// characters wait, since those come first.
size_t run_room() { return pushback_len ? 0 : static_cast<size_t>(src.end - src.pos); }

// Takes the next n characters of the piece (n <= run_room()) as read.
void take_run(size_t n) {
  if (n == 0) return;
  last_chars[0] = n >= 2 ? src.pos[n - 2] : last_chars[1];
  last_chars[1] = src.pos[n - 1];
  src.pos += n;
}

void lex_ungetc(int c) {
  if (c < 0) return; // the stream gives end of file again
  if (pushback_len >= PUSHBACK_SIZE) lexfatal("Macro expansion buffer overflow");
  pushback[pushback_len++] = static_cast<char>(c);
}

// Pushes text back so that its first character is read first.
void push_back_text(const char *text, size_t len) {
  if (len + pushback_len > static_cast<size_t>(PUSHBACK_STRING_ROOM))
    lexfatal("Macro expansion buffer overflow");
  for (size_t i = len; i-- > 0;) pushback[pushback_len++] = text[i];
}
void push_back_text(const char *text) { push_back_text(text, strlen(text)); }

// A line end of the main scan.
void new_line() {
  if (!include_stack) store_line_number_info();
  current_line++;
  total_lines++;
  expansion_count = 0;
}

// Reads the rest of the line, its end included; returns that end: '\n', or -1 at the end
// of the input.
int read_to_line_end() {
  for (;;) {
    if (size_t room = run_room()) {
      auto *end = static_cast<const unsigned char *>(memchr(src.pos, '\n', room));
      take_run(end ? static_cast<size_t>(end - src.pos) : room);
    }
    int c = lex_getc();
    if (c == '\n' || c == -1) return c;
  }
}

void skip_block_comment() {
  for (;;) {
    size_t room = run_room(), n = 0; // what cannot end the comment, at once
    for (; n < room && src.pos[n] != '*'; n++)
      if (src.pos[n] == '\n') new_line();
    take_run(n);
    int c = lex_getc();
    if (c == -1) lexfatal("End of file in a comment");
    if (c == '\n') new_line();
    if (c == '*') {
      int d = lex_getc();
      if (d == '/') return;
      lex_ungetc(d);
    }
  }
}

// ---- Macros ----

int macro_bucket(const char *name) { return hashstr(name, 10, MACRO_BUCKETS); }

// The first characters of the macros defined so far: most identifiers are no macro, and
// this tells so without hashing them.
bool macro_first_char[256];

macro *lookup_macro(const char *name) {
  if (!macro_first_char[static_cast<unsigned char>(name[0])]) return nullptr;
  for (macro *m = macro_table[macro_bucket(name)]; m; m = m->next)
    if (!m->undef && strcmp(m->name, name) == 0) return m;
  return nullptr;
}

void add_define(const char *name, int nargs, const char *body) {
  if (macro *m = lookup_macro(name)) {
    if (m->nargs != nargs || strcmp(m->body, body) != 0) {
      user_message("Warning: redefinition of #define %s\n", name);
      xfree(m->body);
      m->body = heap_copy(body);
      m->nargs = nargs;
    }
    return;
  }
  macro *m = static_cast<macro *>(xalloc(sizeof(macro)));
  macro_first_char[static_cast<unsigned char>(name[0])] = true;
  m->name = heap_copy(name);
  m->undef = 0;
  m->body = heap_copy(body);
  m->nargs = nargs;
  int b = macro_bucket(name);
  m->next = macro_table[b];
  macro_table[b] = m;
}

void free_defines() {
  memset(macro_first_char, 0, sizeof macro_first_char);
  for (macro *&head : macro_table) {
    while (macro *m = head) {
      head = m->next;
      xfree(m->name);
      xfree(m->body);
      xfree(m);
    }
  }
}

// Collects the arguments of a macro call, the "(" already read, into buf; their starts
// go to starts. Returns the argument count.
int collect_macro_args(char *buf, int *starts) {
  int len = 0, count = 0;
  auto store = [&](int c) {
    if (len >= DEFMAX - 1) lexfatal("Macro argument overflow");
    buf[len++] = static_cast<char>(c);
  };
  auto end_arg = [&]() {
    store('\0');
  };
  int c;
  do c = lex_getc();
  while (is_space(c) && (c != '\n' || (new_line(), true)));
  if (c == ')') return 0;
  lex_ungetc(c);

  starts[count++] = 0;
  int depth = 0;
  bool in_string = false, in_char = false;
  for (;;) {
    c = lex_getc();
    if (c == -1 || c == '\0') lexfatal("Unexpected end of file");
    if (in_string || in_char) {
      if (c == '\n') lexfatal("Newline in string");
      if (c == '\\') {
        store(c);
        c = lex_getc();
        if (c == -1 || c == '\0') lexfatal("Unexpected end of file");
        if (c == '\n') new_line();
      } else if (in_string && c == '"') {
        in_string = false;
      } else if (in_char && c == '\'') {
        in_char = false;
      }
      store(c);
      continue;
    }
    switch (c) {
    case '"':
      in_string = true;
      break;
    case '\'':
      in_char = true;
      break;
    case '(':
      depth++;
      break;
    case ')':
      if (--depth < 0) {
        end_arg();
        return count;
      }
      break;
    case ',':
      if (depth == 0) {
        end_arg();
        if (count == NARGS) lexfatal("Maximum macro argument count exceeded");
        starts[count++] = len;
        continue;
      }
      break;
    case '#': {
      int d = lex_getc();
      if (d != '#') lexfatal("'#' expected");
      store('#');
      break;
    }
    case '/': {
      int d = lex_getc();
      if (d == '*') {
        skip_block_comment();
        store(' ');
        continue;
      }
      if (d == '/') {
        lex_ungetc(read_to_line_end());
        continue;
      }
      lex_ungetc(d);
      break;
    }
    case '\n':
      // Counted here, once; the argument keeps a blank in its place.
      new_line();
      c = ' ';
      break;
    }
    store(c);
  }
}

// Strips leading and trailing white space of an argument in place.
char *trim(char *arg) {
  while (is_space(static_cast<unsigned char>(*arg))) arg++;
  size_t n = strlen(arg);
  while (n > 0 && is_space(static_cast<unsigned char>(arg[n - 1]))) arg[--n] = '\0';
  return arg;
}

char expansion_buf[DEFMAX + 1];

// The text a macro stands for at this point of the input, or null when it is not
// expanded (the name is then an ordinary identifier). Arguments are read from the input.
const char *expand_macro(macro *m) {
  if (expansion_count > MAX_EXPANSIONS) {
    lexfatal_soft("Too many macro expansions");
    return nullptr;
  }
  expansion_count++;
  if (m->nargs == -1) return m->body;

  int c;
  for (;;) { // white space and comments before the "("
    c = lex_getc();
    if (c == '\n') {
      new_line();
    } else if (c == '/') {
      int d = lex_getc();
      if (d == '*') {
        skip_block_comment();
        continue;
      }
      lex_ungetc(d);
      break;
    } else if (!is_blank(c)) {
      break;
    }
  }
  if (c != '(') {
    yyerror("Missing '(' in macro call");
    return nullptr;
  }
  static char args[DEFMAX];
  int starts[NARGS];
  int count = collect_macro_args(args, starts);
  if (count != m->nargs) {
    yyerror("Wrong number of macro arguments");
    return nullptr;
  }
  const char *argv[NARGS];
  for (int i = 0; i < count; i++) argv[i] = trim(args + starts[i]);

  size_t len = 0;
  auto append = [&](const char *text, size_t n) {
    if (len + n > static_cast<size_t>(DEFMAX)) lexfatal("Macro expansion overflow");
    memcpy(expansion_buf + len, text, n);
    len += n;
  };
  for (const char *p = m->body; *p;) {
    if (p[0] == '#' && p[1] == '#') {
      p += 2;
    } else if (p[0] == '@' && p[1] == '@') {
      append("@", 1);
      p += 2;
    } else if (p[0] == '@' && p[1] >= 'A' && p[1] < 'A' + count) {
      const char *a = argv[p[1] - 'A'];
      append(a, strlen(a));
      p += 2;
    } else {
      append(p, 1);
      p++;
    }
  }
  expansion_buf[len] = '\0';
  return expansion_buf;
}

// ---- Reserved words ----

struct reserved_word {
  const char *name;
  int token;
  int value;
};
const reserved_word reswords[] = {
    {"break", L_BREAK, 0},
    {"buffer", L_BUFFER, TYPE_BUFFER},
    {"case", L_CASE, 0},
    {"catch", L_CATCH, 0},
    {"continue", L_CONTINUE, 0},
    {"default", L_DEFAULT, 0},
    {"do", L_DO, 0},
    {"else", L_ELSE, 0},
    {"float", L_FLOAT, TYPE_REAL},
    {"for", L_FOR, 0},
    {"function", L_FUNCTION, TYPE_FUNCTION},
    {"if", L_IF, 0},
    {"inherit", L_INHERIT, 0},
    {"int", L_INT, TYPE_NUMBER},
    {"mapping", L_MAPPING, TYPE_MAPPING},
    {"mixed", L_MIXED, TYPE_ANY},
    {"nomask", L_NOMASK, MOD_NOMASK},
    {"object", L_OBJECT, TYPE_OBJECT},
    {"parse_command", L_PARSE_COMMAND, 0},
    {"private", L_PRIVATE, MOD_PRIVATE},
    {"protected", L_PROTECTED, MOD_PROTECTED},
    {"public", L_PUBLIC, MOD_PUBLIC},
    {"return", L_RETURN, 0},
    {"sscanf", L_SSCANF, 0},
    {"static", L_STATIC, MOD_STATIC},
    {"status", L_STATUS, TYPE_NUMBER},
    {"string", L_STRING_DECL, TYPE_STRING},
    {"switch", L_SWITCH, 0},
    {"time_expression", L_TIME_EXPRESSION, 0},
    {"varargs", L_VARARGS, MOD_VARARGS},
    {"void", L_VOID, TYPE_VOID},
    {"while", L_WHILE, 0},
};
constexpr int NUM_RESERVED = sizeof reswords / sizeof reswords[0];
static_assert(NUM_RESERVED == 32);

// ---- Identifiers ----

// Reads the rest of an identifier whose first character is c into yytext; returns its
// length.
int read_identifier(int c) {
  int len = 0;
  while (is_ident(c)) {
    if (len >= MAX_TOKEN) lexfatal("Line too long");
    yytext[len++] = static_cast<char>(c);
    c = lex_getc();
  }
  lex_ungetc(c);
  yytext[len] = '\0';
  return len;
}

void append_paste(const char *text) {
  size_t n = strlen(text);
  if (paste_len + n >= static_cast<size_t>(PASTE_SIZE)) lexfatal("Pasted token is too long");
  memcpy(paste_buf + paste_len, text, n);
  paste_len += static_cast<int>(n);
}

// Ends a paste: the right-hand text is pushed back with the collected left-hand parts in
// front of it, and the joined text is scanned afresh.
void finish_paste(const char *right) {
  push_back_text(right);
  push_back_text(paste_buf, static_cast<size_t>(paste_len));
  paste_len = 0;
}

// The reserved word yytext (of len characters, with that name_hash) is, or -1. The words
// lie in an open hash by the same name_hash, made on first use: most names meet an empty
// slot at once.
int lookup_reserved(int len, unsigned hash) {
  constexpr unsigned SLOTS = 128;
  static const std::array<int8_t, SLOTS> slots = [] { // index + 1, 0 for an empty slot
    std::array<int8_t, SLOTS> table{};
    for (int i = 0; i < NUM_RESERVED; i++) {
      unsigned slot = name_hash(reswords[i].name) & (SLOTS - 1);
      while (table[slot]) slot = (slot + 1) & (SLOTS - 1);
      table[slot] = static_cast<int8_t>(i + 1);
    }
    return table;
  }();
  for (unsigned slot = hash & (SLOTS - 1); slots[slot]; slot = (slot + 1) & (SLOTS - 1)) {
    const char *word = reswords[slots[slot] - 1].name;
    if (word[0] == yytext[0] && strncmp(word, yytext, static_cast<size_t>(len)) == 0 && word[len] == '\0')
      return slots[slot] - 1;
  }
  return -1;
}

// The token of the name in yytext (of len characters, with that name_hash).
int classify_identifier(int len, unsigned hash) {
  int r = lookup_reserved(len, hash);
  if (r >= 0) {
    yylval.number = reswords[r].value;
    return reswords[r].token;
  }
  // Locals, functions and simulated efuns all have shared names: one look-up serves. The
  // efuns are found with the same hash.
  const char *shared = findstring(yytext, static_cast<size_t>(len), hash);
  int local = lookup_local_shared(shared);
  if (local >= 0) {
    yylval.number = local;
    return L_LOCAL_NAME;
  }
  int f = defined_function_shared(shared);
  if (f >= 0) {
    yylval.number = f;
    return L_DEFINED_NAME;
  }
  if (const function *simul = find_simul_efun_shared(shared)) {
    yylval.simul = simul;
    return L_SIMUL_EFUN;
  }
  if (const efun_def *row = find_predef(yytext, hash)) {
    yylval.number = row->token;
    efun_name = row->name;
    return L_EFUN;
  }
  if (strcmp(yytext, "efun") == 0) return L_EFUN_SCOPE;
  if (strcmp(yytext, "asm") == 0) return L_ASM;
  yylval.string = heap_copy(yytext, static_cast<size_t>(len));
  return L_IDENTIFIER;
}

// The name in yytext (of len characters, with that name_hash), the character after it
// read and pushed back: 0 when it is the macro m and expands (its text is pushed back),
// else its token.
int expand_or_classify(macro *m, int len, unsigned hash) {
  if (m) {
    if (const char *text = expand_macro(m)) {
      push_back_text(text);
      return 0;
    }
  }
  return classify_identifier(len, hash);
}

// An identifier starting with c. Returns a token, or 0 when its text was pushed back to
// be scanned again (a macro expansion or a paste).
int scan_identifier(int c) {
  int len = read_identifier(c);
  if (paste_len) {
    macro *m = lookup_macro(yytext);
    const char *right = m ? expand_macro(m) : nullptr;
    if (right) {
      while (is_space(static_cast<unsigned char>(*right))) right++;
      finish_paste(right);
    } else {
      finish_paste(yytext);
    }
    return 0;
  }
  int next = lex_getc();
  if (next == '#') {
    if (lex_getc() != '#') lexfatal("Single '#' in identifier -- use '##' for token pasting");
    macro *m = lookup_macro(yytext);
    if (m && m->nargs == -1) {
      // The paste applies to whatever identifier ends the expansion. (A macro with
      // arguments cannot be called here: its "(" would have to come first.)
      push_back_text("##");
      if (const char *text = expand_macro(m)) {
        push_back_text(text);
        return 0;
      }
      lex_getc(); // not expanded: the name itself is the left-hand part
      lex_getc();
    }
    append_paste(yytext);
    int d;
    do d = lex_getc();
    while (d == ' ' || d == '\t');
    lex_ungetc(d);
    return 0;
  }
  lex_ungetc(next);
  return expand_or_classify(lookup_macro(yytext), len, name_hash(yytext, static_cast<size_t>(len)));
}

// ---- Literals ----

// The value of a string literal from its text between the quotes (len characters, the
// backslash-line ends already dropped): \n, \t, \r and \b stand for their
// characters, a backslash before any other character for that character. A heap text.
char *literal_value(const char *text, int len) {
  char *value = static_cast<char *>(xalloc(static_cast<size_t>(len) + 1));
  int n = 0;
  for (int i = 0; i < len; i++) {
    char c = text[i];
    if (c == '\\' && i + 1 < len) {
      c = text[++i];
      switch (c) {
      case 'n': c = '\n'; break;
      case 't': c = '\t'; break;
      case 'r': c = '\r'; break;
      case 'b': c = '\b'; break;
      }
    }
    value[n++] = c;
  }
  value[n] = '\0';
  return value;
}

int scan_string() {
  int len = 0;
  auto store = [&](int c) {
    if (len >= MAX_TOKEN) lexfatal("Line too long");
    yytext[len++] = static_cast<char>(c);
  };
  for (;;) {
    int c = lex_getc();
    if (c == -1) {
      lexfatal_soft("End of file in string");
      yylval.string = heap_copy("");
      return L_STRING;
    }
    if (c == '"') break;
    if (c == '\\') {
      int d = lex_getc();
      if (d == '\n') { // continues on the next line
        new_line();
        continue;
      }
      if (d == -1) {
        lexfatal_soft("End of file in string");
        yylval.string = heap_copy("");
        return L_STRING;
      }
      store(c);
      store(d);
      continue;
    }
    if (c == '\n') new_line(); // kept in the value, and counted
    store(c);
  }
  yylval.string = literal_value(yytext, len);
  return L_STRING;
}

int scan_char_constant() {
  int c = lex_getc();
  if (c == '\\') {
    c = lex_getc();
    switch (c) {
    case 'n': c = '\n'; break;
    case 't': c = '\t'; break;
    case 'r': c = '\r'; break;
    case 'b': c = '\b'; break;
    }
  }
  if (c == '\n') new_line();
  if (c == -1) {
    yyerror("Illegal character constant");
    yylval.number = 0;
    return L_NUMBER;
  }
  int close = lex_getc();
  if (close != '\'') {
    lex_ungetc(close);
    yyerror("Illegal character constant");
  }
  yylval.number = c;
  return L_NUMBER;
}

// Numbers: 0x hexadecimal, else decimal (a leading 0 is not octal), a real with one ".",
// and "1..3" is the integer 1 followed by the range token. Integers wrap modulo 2^32.
int scan_number(int c) {
  int len = 0;
  auto store = [&](int ch) {
    if (len >= MAX_TOKEN) lexfatal("Line too long");
    yytext[len++] = static_cast<char>(ch);
  };
  uint32_t value = 0;
  if (c == '0') {
    int x = lex_getc();
    if (x == 'x' || x == 'X') {
      store(c);
      store(x);
      for (c = lex_getc(); is_xdigit(c); c = lex_getc()) {
        store(c);
        value = value * 16 + static_cast<uint32_t>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      lex_ungetc(c);
      yylval.number = static_cast<int32_t>(value);
      return L_NUMBER;
    }
    lex_ungetc(x);
  }
  for (; is_digit(c); c = lex_getc()) {
    store(c);
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (c == '.') {
    int d = lex_getc();
    if (d == '.') { // a range: both dots are read again
      lex_ungetc(d);
      lex_ungetc(c);
    } else {
      store(c);
      for (c = d; is_digit(c); c = lex_getc()) store(c);
      lex_ungetc(c);
      yytext[len] = '\0';
      yylval.real = strtof(yytext, nullptr);
      return L_REAL;
    }
  } else {
    lex_ungetc(c);
  }
  yylval.number = static_cast<int32_t>(value);
  return L_NUMBER;
}

// ---- Text and array blocks ----

// @MARK and @@MARK: the lines up to one that starts with MARK followed by a character
// that cannot continue a name. A text block is one string literal (each line with its
// newline); an array block is pushed back as ({ "line", ... }).
int scan_block() {
  bool array = false;
  int c = lex_getc();
  if (c == '@') {
    array = true;
    c = lex_getc();
  }
  char mark[MAXLINE];
  int mark_len = 0;
  for (; is_ident(c); c = lex_getc()) {
    if (mark_len >= MAX_TOKEN) lexfatal("Line too long");
    mark[mark_len++] = static_cast<char>(c);
  }
  mark[mark_len] = '\0';
  if (mark_len == 0 || c == -1) {
    yyerror("Illegal terminator");
    lex_ungetc(c);
    return 0;
  }
  while (is_blank(c)) c = lex_getc();
  if (c == '\n') {
    new_line();
  } else {
    lex_ungetc(c); // the rest of the line starts the first line of the block
  }

  static char text[MAX_BLOCK_TEXT + 1]; // text block: the value; array block: the source
  int len = 0, coded = 0, lines = 0;
  bool too_long = false, ended = false, at_line_start = (c == '\n');
  if (array) {
    memcpy(text, "({", 2);
    len = coded = 2;
  }
  auto put = [&](int ch, int cost) {
    if (too_long) return;
    if (coded + cost > MAX_BLOCK_TEXT - 2) {
      too_long = true;
      yyerror(array ? "Array block exceeded maximum length" : "Text block exceeded maximum length");
      return;
    }
    coded += cost;
    if (array && cost == 2) text[len++] = '\\';
    text[len++] = static_cast<char>(ch);
  };
  auto put_char = [&](int ch) { put(ch, (ch == '"' || ch == '\\') ? 2 : 1); };
  auto start_line = [&]() {
    if (!array) return;
    if (lines > 0) put(',', 1);
    put('"', 1);
  };
  auto end_line = [&]() {
    if (array) {
      put('"', 1);
    } else {
      put('\n', 2);
    }
    lines++;
  };

  for (;;) {
    int matched = 0;
    c = lex_getc();
    if (at_line_start) {
      while (matched < mark_len && c == static_cast<unsigned char>(mark[matched])) {
        matched++;
        c = lex_getc();
      }
      if (matched == mark_len && !is_ident(c)) {
        lex_ungetc(c); // the rest of the closing line is ordinary source
        ended = true;
        break;
      }
    }
    if (c == -1 && matched == 0) break;
    start_line();
    for (int i = 0; i < matched; i++) put_char(static_cast<unsigned char>(mark[i]));
    while (c != '\n' && c != -1) {
      put_char(c);
      c = lex_getc();
    }
    end_line();
    if (c == -1) break;
    new_line();
    at_line_start = true;
  }
  if (!ended)
    yyerror(array ? "End of file in array block" : "End of file in text block");

  if (array) {
    if (too_long) len = 2;
    memcpy(text + len, "})", 2);
    push_back_text(text, static_cast<size_t>(len) + 2);
    return 0;
  }
  yylval.string = heap_copy(too_long ? "" : text, too_long ? 0 : static_cast<size_t>(len));
  return L_STRING;
}

// ---- Conditional expressions of #if and #elif ----

struct if_parser {
  int depth = 0;

  int skip_blanks() {
    int c;
    do c = lex_getc();
    while (is_blank(c));
    return c;
  }

  int32_t number(int c) {
    uint32_t base = 10, value = 0;
    if (c == '0') {
      base = 8;
      c = lex_getc();
      if (c == 'x' || c == 'X') {
        base = 16;
        c = lex_getc();
      }
    }
    for (;;) {
      uint32_t digit;
      if (is_digit(c)) digit = static_cast<uint32_t>(c - '0');
      else if (is_alpha(c)) digit = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
      else break;
      if (digit >= base) break;
      value = value * base + digit;
      c = lex_getc();
    }
    lex_ungetc(c);
    return static_cast<int32_t>(value);
  }

  int32_t defined_operand() {
    int c = skip_blanks();
    if (c != '(') {
      yyerror("Missing ( in defined");
      lex_ungetc(c);
      return 0;
    }
    c = skip_blanks();
    read_identifier(c);
    bool known = yytext[0] && lookup_macro(yytext);
    c = skip_blanks();
    if (c != ')') {
      yyerror("Missing ) in defined");
      lex_ungetc(c);
      return 0;
    }
    return known ? 1 : 0;
  }

  int32_t operand() {
    if (++depth > MAX_IF_DEPTH) lexfatal("Condition too complex in #if");
    int32_t v = operand_inner();
    depth--;
    return v;
  }

  int32_t operand_inner() {
    for (;;) {
      int c = skip_blanks();
      if (c == '(') {
        int32_t v = expression(1);
        c = skip_blanks();
        if (c != ')') {
          yyerror("bracket not paired in #if");
          lex_ungetc(c);
        }
        return v;
      }
      switch (c) {
      case '~':
        return static_cast<int32_t>(~static_cast<uint32_t>(operand()));
      case '!':
        return !operand();
      case '-':
        return static_cast<int32_t>(0u - static_cast<uint32_t>(operand()));
      case '+':
        return operand();
      }
      if (is_digit(c)) return number(c);
      if (is_alpha(c) || c == '_') {
        read_identifier(c);
        if (strcmp(yytext, "defined") == 0) return defined_operand();
        macro *m = lookup_macro(yytext);
        const char *text = m ? expand_macro(m) : nullptr;
        if (!text) return 0;
        push_back_text(text);
        continue;
      }
      if (c == '\0' || c == -1) {
        yyerror("missing expression in #if");
        lex_ungetc(c);
        return 0;
      }
      if (strchr("*/%<>=&|^?:", c)) {
        yyerror("illegal unary operator in #if");
        return 0;
      }
      yyerror("illegal character in #if");
      return 0;
    }
  }

  // Binary operators: the precedence level and the operator's characters.
  struct op {
    int level;
    char text[3];
  };

  // Reads a binary operator; level 0 when the input holds none (nothing is consumed),
  // -1 after an "illegal operator use" (the faulty characters are consumed).
  op read_operator() {
    int c = skip_blanks();
    auto one = [&](int level) { return op{level, {static_cast<char>(c), 0, 0}}; };
    auto two = [&](int level, int d) {
      return op{level, {static_cast<char>(c), static_cast<char>(d), 0}};
    };
    int d;
    switch (c) {
    case '*':
    case '/':
    case '%':
      return one(11);
    case '+':
    case '-':
      return one(10);
    case '<':
    case '>':
      d = lex_getc();
      if (d == c) return two(9, d);
      if (d == '=') return two(8, d);
      lex_ungetc(d);
      return one(8);
    case '=':
    case '!':
      d = lex_getc();
      if (d == '=') return two(7, d);
      lex_ungetc(d);
      yyerror("illegal operator use in #if");
      return op{-1, {}};
    case '&':
    case '|':
      d = lex_getc();
      if (d == c) return two(c == '&' ? 3 : 2, d);
      lex_ungetc(d);
      return one(c == '&' ? 6 : 4);
    case '^':
      return one(5);
    case '?':
      return one(1);
    }
    lex_ungetc(c);
    return op{0, {}};
  }

  static int32_t apply(const op &o, int32_t a, int32_t b) {
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (o.text[0]) {
    case '*': return static_cast<int32_t>(ua * ub);
    case '/':
      if (b == 0) {
        yyerror("division by 0 in #if");
        return a;
      }
      if (a == INT32_MIN && b == -1) return a; // wraps instead of trapping
      return a / b;
    case '%':
      if (b == 0) {
        yyerror("modulo by 0 in #if");
        return a;
      }
      if (b == -1) return 0;
      return a % b;
    case '+': return static_cast<int32_t>(ua + ub);
    case '-': return static_cast<int32_t>(ua - ub);
    case '<':
      if (o.text[1] == '<') return static_cast<int32_t>(ua << (ub & 31));
      return o.text[1] == '=' ? a <= b : a < b;
    case '>':
      if (o.text[1] == '>') return a >> (ub & 31);
      return o.text[1] == '=' ? a >= b : a > b;
    case '=': return a == b;
    case '!': return a != b;
    case '&': return o.text[1] ? (a && b) : static_cast<int32_t>(ua & ub);
    case '|': return o.text[1] ? (a || b) : static_cast<int32_t>(ua | ub);
    case '^': return static_cast<int32_t>(ua ^ ub);
    }
    return 0;
  }

  // Operators of at least min_level, all left-associative.
  int32_t expression(int min_level) {
    int32_t value = operand();
    for (;;) {
      op o = read_operator();
      if (o.level == -1) return 0;
      if (o.level == 0) return value;
      if (o.level < min_level) {
        push_back_text(o.text);
        return value;
      }
      if (o.level == 1) { // a ? b : c, both b and c read
        int32_t b = expression(1);
        int c = skip_blanks();
        if (c != ':') {
          lex_ungetc(c);
          yyerror("'?' without ':' in #if");
          value = 0;
          continue;
        }
        int32_t e = expression(2);
        value = value ? b : e;
        continue;
      }
      int32_t rhs = expression(o.level + 1);
      value = apply(o, value, rhs);
    }
  }
};

// Evaluates the argument of #if or #elif; false when the evaluation stopped before the
// end of the text (the directive is then ignored).
bool eval_condition(const char *text, const char *directive, int32_t *value) {
  lex_ungetc('\0');
  push_back_text(text);
  if_parser parser;
  *value = parser.expression(1);
  int c = parser.skip_blanks();
  if (c == '\0') return true;
  char message[64];
  snprintf(message, sizeof message, "Condition too complex in %s", directive);
  yyerror(message);
  while (c != '\0' && c != -1) c = lex_getc();
  return false;
}

// ---- Directives ----

// Reads the rest of a line into yytext from `at` on, dropping comments outside double
// quotes (a block comment may run over line ends, which are counted). The line end is
// consumed. Returns the new length.
int read_line_into(int at) {
  int len = at;
  bool in_string = false;
  for (;;) {
    int c = lex_getc();
    if (c == '\n' || c == -1) break;
    if (!in_string && c == '/') {
      int d = lex_getc();
      if (d == '*') {
        skip_block_comment();
        continue;
      }
      if (d == '/') {
        read_to_line_end();
        break;
      }
      lex_ungetc(d);
    }
    if (in_string && c == '\\') {
      if (len >= MAX_TOKEN) lexfatal("Line too long");
      yytext[len++] = static_cast<char>(c);
      c = lex_getc();
      if (c == '\n' || c == -1) break;
    } else if (c == '"') {
      in_string = !in_string;
    }
    if (len >= MAX_TOKEN) lexfatal("Line too long");
    yytext[len++] = static_cast<char>(c);
  }
  yytext[len] = '\0';
  return len;
}

// Skips lines up to the directive that ends a false branch (want_else: #else or #endif;
// otherwise #endif) or #elif, at nesting level 0. That directive's word is pushed back
// so that it is read and handled again; its "#" is already consumed.
void skip_lines(bool want_else) {
  new_line(); // the line of the directive that started the skip
  int level = 0;
  for (;;) {
    int c = lex_getc();
    if (c == '#') {
      do c = lex_getc();
      while (c == ' ' || c == '\t');
      char word[16];
      int n = 0;
      bool fits = true;
      for (; is_ident(c); c = lex_getc()) {
        if (n < static_cast<int>(sizeof word) - 1) word[n++] = static_cast<char>(c);
        else fits = false;
      }
      word[n] = '\0';
      if (fits) {
        bool ends = false;
        if (!strcmp(word, "if") || !strcmp(word, "ifdef") || !strcmp(word, "ifndef")) {
          level++;
        } else if (!strcmp(word, "endif")) {
          if (level == 0) ends = true;
          else level--;
        } else if (level == 0 && (!strcmp(word, "elif") || (want_else && !strcmp(word, "else")))) {
          ends = true;
        }
        if (ends) {
          lex_ungetc(c);
          push_back_text(word);
          return;
        }
      }
    }
    while (c != '\n') {
      if (c == -1) lexfatal("Unexpected end of file while skipping");
      c = lex_getc();
    }
    new_line();
  }
}

void push_condition(cond_state state) {
  condition *p = static_cast<condition *>(xalloc(sizeof(condition)));
  p->state = state;
  p->next = cond_stack;
  cond_stack = p;
}

void pop_condition() {
  condition *p = cond_stack;
  cond_stack = p->next;
  xfree(p);
}

void free_conditions() {
  while (cond_stack) pop_condition();
}

// Opens a conditional; true when a skip ended at a directive that must now be handled.
bool open_conditional(bool value) {
  if (value) {
    push_condition(EXPECT_ENDIF);
    return false;
  }
  skip_lines(true);
  push_condition(EXPECT_ELSE);
  return true;
}

// The macro name argument of #ifdef, #ifndef and #undef: cut at its first white space.
const char *name_argument(char *arg) {
  char *end = arg;
  while (*end && !is_space(static_cast<unsigned char>(*end))) end++;
  *end = '\0';
  if (!*arg) lexfatal("Illegal # command");
  return arg;
}

void handle_define(const char *line) {
  char text[MAXLINE + 2];
  snprintf(text, sizeof text, "%s ", line);
  const char *p = text;
  char name[NSIZE];
  int n = 0;
  for (; is_ident(static_cast<unsigned char>(*p)); p++) {
    if (n >= NSIZE - 1) lexfatal("Name too long");
    name[n++] = *p;
  }
  name[n] = '\0';
  if (n == 0) lexfatal("Illegal macro symbol");

  char params[NARGS][NSIZE];
  int nargs = -1;
  if (*p == '(') {
    nargs = 0;
    p++;
    while (is_blank(static_cast<unsigned char>(*p))) p++;
    if (*p == ')') {
      p++;
    } else {
      for (;;) {
        int len = 0;
        while (is_ident(static_cast<unsigned char>(*p)) || *p == '#') {
          if (len >= NSIZE - 1) lexfatal("Name too long");
          if (nargs == NARGS) lexfatal("Too many macro arguments");
          params[nargs][len++] = *p++;
        }
        if (len == 0) {
          yyerror("Missing ',' in #define parameter list");
          return;
        }
        params[nargs++][len] = '\0';
        while (is_blank(static_cast<unsigned char>(*p))) p++;
        if (*p == ')') {
          p++;
          break;
        }
        if (*p != ',') {
          yyerror("Missing ',' in #define parameter list");
          return;
        }
        p++;
        while (is_blank(static_cast<unsigned char>(*p))) p++;
      }
    }
  } else if (!is_space(static_cast<unsigned char>(*p))) {
    lexfatal("Illegal macro symbol");
  }
  while (is_blank(static_cast<unsigned char>(*p))) p++;

  // The body, with parameters replaced by their markers and every "@" doubled.
  char body[MAX_BODY + 2];
  int len = 0;
  auto put = [&](const char *s, int k) {
    if (len + k > MAX_BODY) lexfatal("Macro text too long");
    memcpy(body + len, s, static_cast<size_t>(k));
    len += k;
  };
  while (*p) {
    if (is_ident(static_cast<unsigned char>(*p))) {
      const char *start = p;
      while (is_ident(static_cast<unsigned char>(*p))) p++;
      int k = static_cast<int>(p - start), param = -1;
      for (int i = 0; i < nargs && param < 0; i++)
        if (static_cast<int>(strlen(params[i])) == k && !strncmp(params[i], start, static_cast<size_t>(k)))
          param = i;
      if (param >= 0) {
        char marker[2] = {'@', static_cast<char>('A' + param)};
        put(marker, 2);
      } else {
        put(start, k);
      }
    } else if (*p == '@') {
      put("@@", 2);
      p++;
    } else {
      put(p++, 1);
    }
  }
  while (len > 0 && is_space(static_cast<unsigned char>(body[len - 1]))) len--;
  body[len] = '\0';
  add_define(name, nargs, body);
}

// Opens a file for reading if it is a regular file.
FILE *open_source(const std::string &path) {
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(f);
    return nullptr;
  }
  return f;
}

// Joins an include name to the directory of the current file (or, for a name starting
// with "/", to the mudlib root). False when ".." would climb above the mudlib root.
bool combine_path(const char *name, std::string &out) {
  std::string dir;
  if (*name != '/' && current_file) {
    const char *slash = strrchr(current_file, '/');
    if (slash) dir.assign(current_file, static_cast<size_t>(slash - current_file));
  }
  std::string parts = dir + "/" + name;
  out.clear();
  size_t pos = 0;
  while (pos <= parts.size()) {
    size_t end = parts.find('/', pos);
    if (end == std::string::npos) end = parts.size();
    std::string part = parts.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.empty()) return false;
      size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
      continue;
    }
    if (!out.empty()) out += '/';
    out += part;
  }
  return true;
}

void handle_include(const char *arg) {
  if (is_alpha(static_cast<unsigned char>(*arg)) || *arg == '_') {
    char name[NSIZE];
    int n = 0;
    while (is_ident(static_cast<unsigned char>(arg[n])) && n < NSIZE - 1) {
      name[n] = arg[n];
      n++;
    }
    name[n] = '\0';
    macro *m = lookup_macro(name);
    if (m && m->nargs == -1 && (m->body[0] == '"' || m->body[0] == '<')) arg = m->body;
  }
  char open = *arg;
  if (open != '"' && open != '<') {
    yyerror("Missing leading \" or < in #include");
    return;
  }
  if (strlen(arg + 1) > static_cast<size_t>(MAX_INCLUDE_NAME)) {
    yyerror("Include name too long.");
    return;
  }
  const char *end = strchr(arg + 1, open == '"' ? '"' : '>');
  if (!end) {
    yyerror("Missing trailing \" or > in #include");
    return;
  }
  std::string name(arg + 1, static_cast<size_t>(end - arg - 1));
  if (pushback_len > 0) lexfatal("Internal preprocessor error");
  if (include_depth >= MAX_INCLUDE_DEPTH) lexfatal("#include nested too deeply");

  std::string path;
  FILE *f = nullptr;
  if (combine_path(name.c_str(), path)) f = open_source(path);
  if (!f && name.find("..") == std::string::npos) {
    for (int i = 0; i < inc_list_size && !f; i++) {
      path = std::string(inc_list[i]) + "/" + name;
      f = open_source(path);
    }
  }
  if (!f) {
    std::string message = "Cannot #include " + name;
    yyerror(message.c_str());
    return;
  }
  save_include(path.c_str());
  include_record *r = static_cast<include_record *>(xalloc(sizeof(include_record)));
  r->next = include_stack;
  r->source = src;
  r->line = current_line;
  r->file = current_file;
  r->last_chars[0] = last_chars[0];
  r->last_chars[1] = last_chars[1];
  r->strict_types = pragma_strict_types;
  include_stack = r;
  include_depth++;
  src = open_piece(f, static_cast<unsigned char *>(xalloc(SOURCE_PIECE)));
  current_file = heap_copy(path.c_str());
  current_line = 0;
  pragma_strict_types = 0;
  last_chars[0] = last_chars[1] = '\n';
}

// Handles one directive line (its "#" read). True when a skip ended at a directive that
// must be handled next.
bool dispatch_directive(char *line) {
  char *name = line;
  char *arg = line;
  while (*arg && !is_space(static_cast<unsigned char>(*arg))) arg++;
  if (*arg) *arg++ = '\0';
  while (is_blank(static_cast<unsigned char>(*arg))) arg++;

  if (!strcmp(name, "define")) {
    handle_define(arg);
  } else if (!strcmp(name, "undef")) {
    if (macro *m = lookup_macro(name_argument(arg))) m->undef++;
  } else if (!strcmp(name, "if")) {
    int32_t value;
    if (eval_condition(arg, "#if", &value)) return open_conditional(value != 0);
  } else if (!strcmp(name, "ifdef") || !strcmp(name, "ifndef")) {
    bool defined = lookup_macro(name_argument(arg)) != nullptr;
    return open_conditional(defined == (name[2] == 'd'));
  } else if (!strcmp(name, "elif")) {
    if (!cond_stack) {
      yyerror("Unexpected #elif");
    } else if (cond_stack->state == EXPECT_ELSE) {
      pop_condition();
      int32_t value;
      if (eval_condition(arg, "#elif", &value)) return open_conditional(value != 0);
    } else {
      skip_lines(false);
      return true;
    }
  } else if (!strcmp(name, "else")) {
    if (!cond_stack) {
      yyerror("Unexpected #else");
    } else if (cond_stack->state == EXPECT_ELSE) {
      cond_stack->state = EXPECT_ENDIF;
    } else {
      skip_lines(false);
      return true;
    }
  } else if (!strcmp(name, "endif")) {
    if (!cond_stack) yyerror("Unexpected #endif");
    else pop_condition();
  } else if (!strcmp(name, "echo")) {
    fprintf(stderr, "%s\n", arg);
  } else if (!strcmp(name, "include")) {
    handle_include(arg);
  } else if (!strcmp(name, "pragma")) {
    if (!strcmp(arg, "strict_types")) pragma_strict_types = 1;
    else if (!strcmp(arg, "save_binary")) pragma_save_binaries = 1;
    // "save_types" is accepted and changes nothing; other words are ignored
  } else {
    yyerror("Unrecognised # directive");
  }
  return false;
}

void handle_directive() {
  bool again;
  do {
    int c;
    do c = lex_getc();
    while (is_blank(c));
    lex_ungetc(c);
    int len = read_line_into(0);
    if (!strncmp(yytext, "define", 6) && (yytext[6] == '\0' || is_space(static_cast<unsigned char>(yytext[6])))) {
      while (len > 0 && yytext[len - 1] == '\\') { // continued on the next line
        yytext[len - 1] = ' ';
        new_line();
        len = read_line_into(len);
      }
    }
    again = dispatch_directive(yytext);
  } while (again);
  lex_ungetc('\n'); // the directive line is counted like any other
}

// ---- End of input ----

// Closes an included file and goes back to the file that included it.
void close_included_file(include_record *r) {
  fclose(src.stream);
  xfree(src.buf);
  xfree(current_file);
  include_stack = r->next;
  src = r->source;
  current_file = r->file;
}

// True when an included file ended and the including file resumes.
bool end_of_file() {
  if (include_record *r = include_stack) {
    close_included_file(r);
    include_depth--;
    last_chars[0] = r->last_chars[0];
    last_chars[1] = r->last_chars[1];
    pragma_strict_types = r->strict_types;
    current_line = r->line;
    xfree(r);
    // The #include line ends here, with the code of the included text.
    if (!include_stack) store_line_number_info();
    current_line++;
    return true;
  }
  if (cond_stack) {
    yyerror(cond_stack->state == EXPECT_ENDIF ? "Missing #endif" : "Missing #else/#elif");
    free_conditions();
  }
  return false;
}

// ---- The scanner ----

// What a scanning step gives besides a token: go on scanning; let scan_character take it.
constexpr int GO_ON = -1, BY_CHARACTER = -2;

// Whether c is a token by itself, whatever follows it.
bool is_single(int c) {
  switch (c) {
  case ')':
  case ',':
  case ';':
  case '?':
  case '[':
  case ']':
  case '{':
  case '}':
  case '~':
    return true;
  default:
    return false;
  }
}

// Whether the operator that c and d begin is decided by a third character (<<= and >>=).
bool needs_third(int c, int d) { return (c == '<' || c == '>') && d == c; }

// The operator that c begins, followed by d and (when needs_third) e: its token, with the
// number of characters it takes in *length; 0 when c begins no operator. An assignment
// operator's instruction goes to yylval.number. Comments and '(' are the callers' own.
int match_operator(int c, int d, int e, int *length) {
  *length = 2;
  auto assign = [&](int token, int instruction) {
    yylval.number = instruction;
    return token;
  };
  switch (c) {
  case '+':
    if (d == '+') return L_INC;
    if (d == '=') return assign(L_ADD_EQ, F_ADD_EQ);
    break;
  case '-':
    if (d == '-') return L_DEC;
    if (d == '=') return assign(L_SUB_EQ, F_SUB_EQ);
    if (d == '>') return L_ARROW;
    break;
  case '&':
    if (d == '&') return L_LAND;
    if (d == '=') return assign(L_AND_EQ, F_AND_EQ);
    break;
  case '|':
    if (d == '|') return L_LOR;
    if (d == '=') return assign(L_OR_EQ, F_OR_EQ);
    break;
  case '^':
    if (d == '=') return assign(L_XOR_EQ, F_XOR_EQ);
    break;
  case '<':
  case '>':
    if (d == c && e == '=') {
      *length = 3;
      return c == '<' ? assign(L_LSH_EQ, F_LSH_EQ) : assign(L_RSH_EQ, F_RSH_EQ);
    }
    if (d == c) return c == '<' ? L_LSH : L_RSH;
    if (d == '=') return c == '<' ? L_LE : L_GE;
    break;
  case '*':
    if (d == '=') return assign(L_MULT_EQ, F_MULT_EQ);
    break;
  case '%':
    if (d == '=') return assign(L_MOD_EQ, F_MOD_EQ);
    break;
  case '/':
    if (d == '=') return assign(L_DIV_EQ, F_DIV_EQ);
    break;
  case '=':
    if (d == '=') return L_EQ;
    break;
  case '!':
    *length = 1 + (d == '=');
    return d == '=' ? L_NE : L_NOT;
  case ':':
    if (d == ':') return L_COLON_COLON;
    break;
  case '.':
    *length = 1 + (d == '.');
    return d == '.' ? L_RANGE : L_ILLEGAL;
  default:
    return 0;
  }
  *length = 1;
  return c;
}

// The common tokens at once. A token that lies whole in the piece, with nothing pushed
// back and nothing being pasted, is taken straight from it: white space, names, decimal
// integers, string literals on one line, the operators. Each leaves the state that the
// character-at-a-time scan below leaves, with one difference nothing can see: where that
// scan reads a character after the token and pushes it back (the lookahead), the
// character stays unread in the piece instead, with last_chars as just after reading it.
// Both ways the next read gives that character and the same last two characters, and
// nothing reads input between a token and the next yylex; a name that is a macro, which
// is expanded at once, is given exactly the scan's state first.
//
// Returns the token, GO_ON (the piece ended in white space, or a macro expanded), or
// BY_CHARACTER when scan_character must take the token (at most white space was taken).
inline int fast_token() {
  // The white space before the token first: most tokens follow some.
  const unsigned char *p = src.pos, *end = src.end;
  for (; p < end && is_space(*p); p++)
    if (*p == '\n') new_line();
  if (p != src.pos) {
    take_run(static_cast<size_t>(p - src.pos));
    if (p == end) return GO_ON;
  }
  int c = p[0];
  // The next n characters taken, then the token r.
  auto taken = [](size_t n, int r) {
    take_run(n);
    return r;
  };
  // The same, with the character after them read as the lookahead.
  auto looked = [](size_t n, int r) {
    take_run(n);
    last_chars[0] = last_chars[1];
    last_chars[1] = *src.pos;
    return r;
  };
  // A name or a number is copied to yytext as it is read, up to one character more than
  // a token may have: reaching `bound` means the piece ended or the token is too long,
  // either of which the scan below handles.
  const unsigned char *bound = end - p > MAX_TOKEN ? p + MAX_TOKEN + 1 : end;
  if (is_alpha(c) || c == '_') {
    const unsigned char *q = p;
    unsigned hash = name_hash_start();
    for (; q < bound && is_ident(*q); q++) {
      yytext[q - p] = static_cast<char>(*q);
      hash = name_hash_step(hash, *q);
    }
    int len = static_cast<int>(q - p);
    if (q == bound || *q == '#') return BY_CHARACTER;
    yytext[len] = '\0';
    macro *m = lookup_macro(yytext);
    if (!m) return looked(static_cast<size_t>(len), classify_identifier(len, hash));
    int after = *q;
    take_run(static_cast<size_t>(len) + 1);
    last_chars[0] = after; // read again, and pushed back
    lex_ungetc(after);
    int token = expand_or_classify(m, len, hash);
    return token ? token : GO_ON;
  }
  if (is_digit(c)) {
    const unsigned char *q = p;
    uint32_t value = 0;
    for (; q < bound && is_digit(*q); q++) {
      yytext[q - p] = static_cast<char>(*q);
      value = value * 10 + static_cast<uint32_t>(*q - '0');
    }
    size_t len = static_cast<size_t>(q - p);
    if (q == bound || *q == '.' || (c == '0' && (p[1] == 'x' || p[1] == 'X'))) return BY_CHARACTER;
    yylval.number = static_cast<int32_t>(value);
    return looked(len, L_NUMBER);
  }
  if (c == '"') {
    const unsigned char *q = p + 1;
    while (q < end && *q != '"') {
      if (*q == '\n' || (*q == '\\' && (q + 1 == end || q[1] == '\n'))) return BY_CHARACTER;
      q += *q == '\\' ? 2 : 1;
    }
    int len = static_cast<int>(q - p - 1);
    if (q >= end || len > MAX_TOKEN) return BY_CHARACTER;
    yylval.string = literal_value(reinterpret_cast<const char *>(p + 1), len);
    return taken(static_cast<size_t>(len) + 2, L_STRING);
  }
  if (is_single(c)) return taken(1, c);
  if (end - p < 3) return BY_CHARACTER; // the operators look at most two characters ahead
  int d = p[1];
  if (c == '(') {
    if (d == '{') return taken(2, L_ARRAY_OPEN);
    if (d == '[') return taken(2, L_MAPPING_OPEN);
    if (d == ':' && p[2] != ':') return looked(2, L_FUNCTION_OPEN);
    if (d == ':' || is_space(d)) return BY_CHARACTER;
    return looked(1, c);
  }
  if (c == '/' && (d == '*' || d == '/')) return BY_CHARACTER; // comments
  int length, token = match_operator(c, d, p[2], &length);
  if (!token) return BY_CHARACTER;
  size_t n = static_cast<size_t>(length);
  // The character-at-a-time scan reads two characters, or three, and pushes back what
  // the token does not take.
  return n < (needs_third(c, d) ? 3u : 2u) ? looked(n, token) : taken(n, token);
}

// One token the character-at-a-time way: the token (0 at the end of the input), or GO_ON
// when what was read makes none (white space, a comment, a directive, a macro expansion
// or paste). Kept out of line: it needs many registers, the scan above it few.
[[gnu::noinline]] int scan_character() {
  int c = lex_getc();
  if (paste_len && !is_ident(c)) { // nothing to paste onto: the left part stands alone
    lex_ungetc(c);
    push_back_text(paste_buf, static_cast<size_t>(paste_len));
    paste_len = 0;
    return GO_ON;
  }
  if (is_single(c)) return c;
  int d;
  switch (c) {
  case -1:
    if (end_of_file()) return GO_ON;
    return 0;
  case '\n':
    new_line();
    return GO_ON;
  case ' ':
  case '\t':
  case '\v':
  case '\f':
  case '\r':
    return GO_ON;
  case '+':
  case '-':
  case '&':
  case '|':
  case '^':
  case '<':
  case '>':
  case '*':
  case '%':
  case '/':
  case '=':
  case '!':
  case ':':
  case '.': {
    d = lex_getc();
    if (c == '/' && d == '*') {
      skip_block_comment();
      return GO_ON;
    }
    if (c == '/' && d == '/') {
      lex_ungetc(read_to_line_end()); // the line end is read again and counted
      return GO_ON;
    }
    int e = needs_third(c, d) ? lex_getc() : 0, length;
    int token = match_operator(c, d, e, &length);
    if (needs_third(c, d) && length < 3) lex_ungetc(e);
    if (length < 2) lex_ungetc(d);
    return token;
  }
  case '(':
    for (d = lex_getc(); is_space(d); d = lex_getc())
      if (d == '\n') new_line();
    if (d == '{') return L_ARRAY_OPEN;
    if (d == '[') return L_MAPPING_OPEN;
    if (d == ':') {
      int e = lex_getc();
      if (e != ':') {
        lex_ungetc(e);
        return L_FUNCTION_OPEN;
      }
      lex_ungetc(e);
    }
    lex_ungetc(d);
    return c;
  case '#':
    if (last_chars[0] == '\n') {
      handle_directive();
      return GO_ON;
    }
    return L_ILLEGAL;
  case '"':
    return scan_string();
  case '\'':
    return scan_char_constant();
  case '@':
    if (int token = scan_block()) return token;
    return GO_ON;
  }
  if (is_digit(c)) {
    if (paste_len == 0) return scan_number(c);
  }
  if (is_ident(c)) {
    if (int token = scan_identifier(c)) return token;
    return GO_ON;
  }
  return L_ILLEGAL;
}

int scan() {
  for (;;) {
    int token = !pushback_len && !paste_len && src.pos < src.end ? fast_token() : BY_CHARACTER;
    if (token == BY_CHARACTER) token = scan_character();
    if (token != GO_ON) return token;
  }
}

std::string quoted(const char *text) {
  std::string out = "\"";
  for (const char *p = text; *p; p++) {
    if (*p == '"' || *p == '\\') out += '\\';
    if (*p == '\n') {
      out += "\\n";
      continue;
    }
    out += *p;
  }
  return out + "\"";
}

void add_predefines() {
  char version[64];
  get_version(version);
#if defined(__clang__)
  const char *compiler = "clang++";
#elif defined(__GNUC__)
  const char *compiler = "g++";
#else
  const char *compiler = "c++";
#endif
  add_define("VESK3", -1, "");
  add_define("ORVIK", -1, "");
  add_define("SAVE_EXTENSION", -1, "\".o\"");
  add_define("__ARCH__", -1, quoted(ARCHITECTURE).c_str());
  add_define("__COMPILER__", -1, quoted(compiler).c_str());
  add_define("__COMPILER_VERSION__", -1, quoted(__VERSION__).c_str());
  add_define("__OPTIMIZATION__", -1, "\"O\"");
  add_define("MUD_NAME", -1, quoted(get_config_str(CFG_MUD_NAME)).c_str());
  add_define("__VERSION__", -1, quoted(version).c_str());
  // The configured port: a -p flag only moves the listener, so every program of a
  // world sees the same value whenever it is compiled.
  add_define("__PORT__", -1, std::to_string(get_config_int(CFG_PORT_NUMBER)).c_str());
  if (current_file) {
    // "dir/" for a file in dir; "" for a file in the mudlib root, so that __DIR__ "x.c"
    // always names a file next to this one.
    const char *slash = strrchr(current_file, '/');
    std::string dir = slash ? std::string(current_file, static_cast<size_t>(slash - current_file) + 1) : "";
    add_define("__DIR__", -1, quoted(dir.c_str()).c_str());
  }
  for (const char *name : {"USE_EUID", "HAS_BUFFER_TYPE", "HAS_SOCKETS", "HAS_SHADOWS", "HAS_MATH",
                           "HAS_ED", "HAS_PRINTF", "HAS_CACHE_STATS", "HAS_MUDLIB_STATS", "HAS_LIGHT"})
    add_define(name, -1, "");
  for (const std::string &text : command_line_defines) {
    size_t eq = text.find('=');
    std::string name = text.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
    if (name.size() >= static_cast<size_t>(NSIZE)) fatal("NSIZE exceeded");
    if (value.size() > static_cast<size_t>(MAX_D_VALUE)) fatal("MLEN exceeded");
    add_define(name.c_str(), -1, value.c_str());
  }
}

// The legal-path rule for configured directories: no "..", ".", space, "#" or ":"
// components, and not absolute.
bool legal_dir(const char *path) {
  if (!*path || *path == '/' || strpbrk(path, " #:")) return false;
  for (const char *p = path; *p;) {
    const char *end = strchr(p, '/');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if ((n == 2 && !strncmp(p, "..", 2)) || (n == 1 && *p == '.' && end)) return false;
    p += n;
    if (*p == '/') p++;
  }
  return true;
}

} // namespace

void set_inc_list(const char *text) {
  if (!text || !*text) {
    fprintf(stderr, "The config string 'include dirs' must bet set.\n");
    fprintf(stderr, "It should contain a list of all directories to be searched\n");
    fprintf(stderr, "for include files, separated by a ':'.\n");
    exit(-1);
  }
  free_inc_list();
  std::string list = text;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(':', pos);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) continue;
    if (dir[0] == '/') dir.erase(0, 1);
    if (!legal_dir(dir.c_str())) {
      fprintf(stderr, "'include dirs' must give paths without any '..'\n");
      exit(-1);
    }
    inc_list = static_cast<char **>(xrealloc(inc_list, sizeof(char *) * (inc_list_size + 1)));
    inc_list[inc_list_size++] = make_shared_string(dir.c_str());
  }
}

void free_inc_list() {
  for (int i = 0; i < inc_list_size; i++) free_string(inc_list[i]);
  xfree(inc_list);
  inc_list = nullptr;
  inc_list_size = 0;
}

void start_new_file(FILE *stream) {
  free_defines();
  free_conditions();
  main_file = current_file;
  add_predefines();
  src = open_piece(stream, main_piece);
  last_chars[0] = last_chars[1] = '\n';
  current_line = 1;
  total_lines = 0;
  lex_fatal_flag = false;
  pushback_len = 0;
  paste_len = 0;
  pragma_strict_types = 0;
  pragma_save_binaries = 0;
  expansion_count = 0;
}

void end_new_file() {
  while (include_record *r = include_stack) {
    close_included_file(r);
    xfree(r);
  }
  src = {nullptr, main_piece, main_piece, main_piece, true}; // the caller closes the stream
  include_depth = 0;
  free_conditions();
  free_defines();
  pushback_len = 0;
  paste_len = 0;
}

const char *main_file_name() { return main_file; }

int next_token(lex_value *value) {
  int token = yylex();
  *value = yylval;
  return token;
}

const char *lexed_efun_name() { return efun_name; }

int yylex() {
  yytext[0] = '\0';
  if (lex_fatal_flag) return 0;
  try {
    return scan();
  } catch (const lex_fatal &) {
    return 0;
  }
}

