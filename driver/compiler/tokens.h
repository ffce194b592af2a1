// Token kinds that the lexer hands to the grammar, and the value each token carries.
//
// Single-character tokens are the character's code; end of input is 0. The numbers below
// are fixed so that the grammar can declare the same kinds (`%token L_STRING 258` ...).
#pragma once

#include <cstdint>

#include "compiler/token_stream.h"

struct function;

enum : int {
  L_STRING = 258, // string literal (yylval.string: heap text, the parser's from then on)
  L_NUMBER = 259, // integer literal or character constant (yylval.number)
  L_REAL = 260, // real literal (yylval.real)
  L_IDENTIFIER = 261, // a new name (yylval.string: heap copy)
  L_LOCAL_NAME = 262, // a local variable or argument (yylval.number: its index)
  L_DEFINED_NAME = 263, // a function of the program being compiled (yylval.number: its index)
  L_SIMUL_EFUN = 264, // a simulated efun (yylval.simul: its entry)
  L_EFUN = 265, // an efun (yylval.number: its instruction)
  L_EFUN_SCOPE = 266, // the word "efun" when it names nothing else
  L_ASM = 267, // reserved; no grammar rule accepts it
  L_ILLEGAL = 268, // a character no token starts with
  L_INC = 269, // ++
  L_DEC = 270, // --
  L_ARROW = 271, // ->
  L_ADD_EQ = 272, // += (yylval.number: F_ADD_EQ, likewise for the other assignments)
  L_SUB_EQ = 273, // -=
  L_MULT_EQ = 274, // *=
  L_DIV_EQ = 275, // /=
  L_MOD_EQ = 276, // %=
  L_AND_EQ = 277, // &=
  L_OR_EQ = 278, // |=
  L_XOR_EQ = 279, // ^=
  L_LSH_EQ = 280, // <<=
  L_RSH_EQ = 281, // >>=
  L_LAND = 282, // &&
  L_LOR = 283, // ||
  L_EQ = 284, // ==
  L_NE = 285, // !=
  L_LE = 286, // <=
  L_GE = 287, // >=
  L_LSH = 288, // <<
  L_RSH = 289, // >>
  L_NOT = 290, // !
  L_RANGE = 291, // ..
  L_COLON_COLON = 292, // ::
  L_ARRAY_OPEN = 293, // ({
  L_MAPPING_OPEN = 294, // ([
  L_FUNCTION_OPEN = 295, // (:
  L_BREAK = 296, // break
  L_BUFFER = 297, // buffer (yylval.number: TYPE_BUFFER; every type word carries its type)
  L_CASE = 298, // case
  L_CATCH = 299, // catch
  L_CONTINUE = 300, // continue
  L_DEFAULT = 301, // default
  L_DO = 302, // do
  L_ELSE = 303, // else
  L_FLOAT = 304, // float
  L_FOR = 305, // for
  L_FUNCTION = 306, // function
  L_IF = 307, // if
  L_INHERIT = 308, // inherit
  L_INT = 309, // int
  L_MAPPING = 310, // mapping
  L_MIXED = 311, // mixed
  L_NOMASK = 312, // nomask (yylval.number: MOD_NOMASK; every modifier carries its bit)
  L_OBJECT = 313, // object
  L_PARSE_COMMAND = 314, // parse_command
  L_PRIVATE = 315, // private
  L_PROTECTED = 316, // protected
  L_PUBLIC = 317, // public
  L_RETURN = 318, // return
  L_SSCANF = 319, // sscanf
  L_STATIC = 320, // static
  L_STATUS = 321, // status
  L_STRING_DECL = 322, // string
  L_SWITCH = 323, // switch
  L_TIME_EXPRESSION = 324, // time_expression
  L_VARARGS = 325, // varargs
  L_VOID = 326, // void
  L_WHILE = 327, // while
};

// The value of the token last returned by yylex.
extern lex_value yylval;

// Returns the next token and sets yylval.
int yylex();
