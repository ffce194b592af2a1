// Regular expressions: the one pattern engine of the driver, behind the efun `regexp` and
// the line editor's searches and substitutions.
//
// Syntax: . any character; [set] and [^set] with ranges such as a-z (a "]" first and a
// "-" first or last are literal); ^ and $ the start and end of the text; * + ? after an
// atom (greedy); | between alternatives; groups in parentheses, at most 9. With the
// ex-compatibility flag, \( and \) group and plain parentheses are literal; without it the
// other way about. \< matches at the start of the text or between a non-word and a word
// character, \> at the end of the text or between a word and a non-word character (word
// characters: letters, digits, "_"). \t, \r and \b are tab, carriage return and
// backspace; \{ and \} are refused; any other character after a backslash is literal.
//
// Matching is backtracking: the leftmost match wins, of the alternatives the first that
// leads to a match, and closures take as much as they can. The matcher keeps its choice
// points on a heap stack of its own (never the C++ stack), and its steps beyond a free
// allowance linear in the text's length are charged to the evaluation budget, so that a
// runaway pattern ends in "Too long evaluation" like any other runaway program.
//
// Errors are reported with regerror ("ed: <message>\n" to the command giver); the call
// that met one then fails.
#pragma once

#include <cstddef>

constexpr int NSUBEXP = 10; // the whole match and groups 1 to 9

struct regexp_program; // the compiled pattern, private to the engine

// A compiled pattern and the positions of its last match.
struct regexp {
  // Of the last successful regexec: the whole match (0) and groups 1 to 9, each as the
  // address of its first character and of the one after it, in the text matched; both
  // null for a group that took no part. A group inside a closure holds its last turn.
  const char *startp[NSUBEXP];
  const char *endp[NSUBEXP];
  // The message of the error that made the last regexec or regsub fail, else null.
  const char *error;
  regexp_program *program;
};

// Compiles a pattern; with `excompat` set, \( and \) group (the style of ex and ed). Null
// after regerror: "NULL argument", "sorry, unimplemented operator", "regexp too big" (a
// program of 32767 bytes or more), "too many ()", "unmatched ()", "junk on end" (also a
// lone backslash at the end), "*+ operand could be empty", "nested *?+",
// "invalid [] range", "unmatched []", "* follows nothing", "+ follows nothing",
// "? follows nothing"; "out of space", "internal urp" and "internal disaster" are
// internal failures.
regexp *regcomp(const char *pattern, int excompat);
void regfree(regexp *prog);

// 1 when the pattern matches somewhere in the text (startp and endp then hold the match),
// else 0. An error ("NULL parameter", "corrupted program", "backtrack stack overflow", or
// the internal "memory corruption", "corrupted pointers", "internal foulup") is reported
// with regerror, recorded in prog->error, and gives 0.
int regexec(regexp *prog, const char *text);
// The same, for the leftmost match that starts at or after text + from: the anchors and
// word boundaries still see the whole text, so ^ matches only when from is 0 and \< looks
// at the character before text + from (what a substitution of every match in a line
// needs).
int regexec_from(regexp *prog, const char *text, size_t from);

// Builds the replacement of the last match into dest, which holds `size` bytes, the
// terminating NUL included: & and \0 insert the whole match, \1 to \9 that group (nothing
// when it took no part), \\ and \& a backslash and an ampersand; every other character is
// copied. Returns dest, or null after regerror ("NULL parm to regsub",
// "damaged regexp fed to regsub", "line too long", "damaged match string"), dest then
// being empty.
char *regsub(regexp *prog, const char *source, char *dest, int size);

// Sends "ed: <message>\n" to the command giver.
void regerror(const char *message);

// Frees a compiled pattern when the scope ends, also when an error unwinds through it.
struct regexp_guard {
  regexp *prog;
  explicit regexp_guard(regexp *p) : prog(p) {}
  regexp_guard(const regexp_guard &) = delete;
  regexp_guard &operator=(const regexp_guard &) = delete;
  ~regexp_guard() { regfree(prog); }
};
