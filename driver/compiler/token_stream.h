// The lexer as the generated parser sees it. The parser declares the token kinds itself
// (with the numbers of tokens.h), so this header stays free of them.
#pragma once

#include <cstdint>

struct function;

struct lexed_token {
  int kind; // 0 at end of input
  int32_t number;
  float real;
  char *string; // heap text of string literals and new identifiers, the parser's
  const function *simul;
  const char *text; // the token's text, valid until the next call
};

lexed_token next_token();
