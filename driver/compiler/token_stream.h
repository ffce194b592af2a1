// The lexer as the generated parser sees it. The parser declares the token kinds itself
// (with the numbers of tokens.h) and has a yylex and a yylval of its own, so this header
// names neither.
#pragma once

#include <cstdint>

struct function;

// The value of a token (which member, tokens.h says).
union lex_value {
  int32_t number;
  float real;
  char *string;
  const function *simul;
};

// yylex and its yylval (tokens.h) together: the next token, 0 at end of input.
int next_token(lex_value *value);
// The name of the efun returned last, as the efun table holds it (for good).
const char *lexed_efun_name();
