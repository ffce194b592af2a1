// A fixture that runs the lexer over source text in a temporary mudlib and renders the
// token stream as one line of text, so that cases can be written as tables.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

struct lex_case {
  const char *source;
  const char *tokens;
  const char *errors; // the whole error stream, "" for none
};

class LexTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file below the temporary mudlib root (directories are created).
  void write_file(const std::string &path, const std::string &text);

  // Lexes the file `name` (written with `source` first unless source is null) and returns
  // its tokens separated by blanks. The error stream is kept in `errors`.
  std::string lex_file(const char *name, const char *source);
  std::string lex(const std::string &source) { return lex_file("main.c", source.c_str()); }

  // Lexes each case as main.c and compares its tokens and its error stream.
  void check(const std::initializer_list<lex_case> &cases) {
    for (const lex_case &c : cases) {
      SCOPED_TRACE(c.source);
      EXPECT_EQ(lex(c.source), c.tokens);
      EXPECT_EQ(errors, c.errors);
    }
  }

  // Called after every token; a test may emit code here to see the line-number table.
  void (*after_token)() = nullptr;

  std::string errors;
  std::string root;        // the temporary mudlib
  std::string outside;     // its parent directory, outside the mudlib
  std::string saved_cwd;
};
