/* The grammar of Vesk. Its actions check types and emit code directly (codegen.h); the
 * productions follow the language's table of nonterminals. */
%code requires {
#include <cstddef>
#include <cstdint>
#include "compiler/codegen.h"
struct function;
struct name_token {
  int32_t number;
  const char *name; // the efun table's
};
// String literals being joined: a heap text of `length` characters in a block of
// `capacity` bytes, which grows by doubling, so that joining n literals takes time
// linear in their total length. 32-bit sizes (a source holds far less) keep the parser's
// value, which every step copies, at 16 bytes.
struct literal_text {
  char *text;
  uint32_t length, capacity;
};
}

%code {
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "compiler/compiler_shared.h"
#include "compiler/instrs.h"
#include "compiler/token_stream.h"
#include "compiler/program.h"
#include "core/malloc.h"
#include "values/stralloc.h"

#define YYINITDEPTH 200
#define YYMAXDEPTH 600

int vesk_lex();
void vesk_error(const char *message);

// Names are heap texts owned by the action that consumes them.
static char *name_copy(const char *text) { return string_copy(text); }
static char *defined_name(int index) { return name_copy(function_entries()[index].name); }
static char *joined(char *a, const char *b) {
  size_t la = strlen(a), lb = strlen(b);
  char *s = static_cast<char *>(xalloc(la + lb + 1));
  memcpy(s, a, la);
  memcpy(s + la, b, lb + 1);
  xfree(a);
  return s;
}
static literal_text literal_of(char *text) {
  uint32_t n = static_cast<uint32_t>(strlen(text));
  return {text, n, n + 1};
}
// Appends a literal's text (which it frees) to the joined text.
static literal_text append_literal(literal_text joined, char *piece) {
  uint32_t n = static_cast<uint32_t>(strlen(piece));
  if (joined.length + n + 1 > joined.capacity) {
    joined.capacity = std::max(2 * joined.capacity, joined.length + n + 1);
    joined.text = static_cast<char *>(xrealloc(joined.text, joined.capacity));
  }
  memcpy(joined.text + joined.length, piece, n + 1);
  joined.length += n;
  xfree(piece);
  return joined;
}
}

%define api.prefix {vesk_}

%union {
  int32_t number;
  float real;
  char *string;
  literal_text literal;
  const function *simul;
  name_token efun;
  expr_value expr;
  case_value caseval;
}

%token <string> L_STRING 258
%token <number> L_NUMBER 259
%token <real> L_REAL 260
%token <string> L_IDENTIFIER 261
%token <number> L_LOCAL_NAME 262
%token <number> L_DEFINED_NAME 263
%token <simul> L_SIMUL_EFUN 264
%token <efun> L_EFUN 265
%token L_EFUN_SCOPE 266
%token L_ASM 267
%token L_ILLEGAL 268
%token L_INC 269 L_DEC 270 L_ARROW 271
%token <number> L_ADD_EQ 272 L_SUB_EQ 273 L_MULT_EQ 274 L_DIV_EQ 275 L_MOD_EQ 276
%token <number> L_AND_EQ 277 L_OR_EQ 278 L_XOR_EQ 279 L_LSH_EQ 280 L_RSH_EQ 281
%token L_LAND 282 L_LOR 283 L_EQ 284 L_NE 285 L_LE 286 L_GE 287 L_LSH 288 L_RSH 289
%token L_NOT 290 L_RANGE 291 L_COLON_COLON 292
%token L_ARRAY_OPEN 293 L_MAPPING_OPEN 294 L_FUNCTION_OPEN 295
%token L_BREAK 296
%token <number> L_BUFFER 297
%token L_CASE 298 L_CATCH 299 L_CONTINUE 300 L_DEFAULT 301 L_DO 302 L_ELSE 303
%token <number> L_FLOAT 304
%token L_FOR 305
%token <number> L_FUNCTION 306
%token L_IF 307 L_INHERIT 308
%token <number> L_INT 309 L_MAPPING 310 L_MIXED 311 L_NOMASK 312 L_OBJECT 313
%token L_PARSE_COMMAND 314
%token <number> L_PRIVATE 315 L_PROTECTED 316 L_PUBLIC 317
%token L_RETURN 318 L_SSCANF 319
%token <number> L_STATIC 320 L_STATUS 321 L_STRING_DECL 322
%token L_SWITCH 323 L_TIME_EXPRESSION 324
%token <number> L_VARARGS 325 L_VOID 326
%token L_WHILE 327

%type <number> modifier modifiers opt_basic_type basic_type array_mark decl_type
%type <number> cast_prefix assign_op call_args arg_exprs arg_decls arg_list map_pairs
%type <number> pair_list result_vars opt_args function_open
%type <string> func_name plain_name scoped_name
%type <literal> const_string string_lits
%type <expr> expr comma_expr paren_list primary lvalue call_expr string_expr
%type <expr> catch_expr sscanf_expr parse_command_expr time_expr return_value
%type <caseval> case_value case_const

%destructor { xfree($$); } <string>
%destructor { xfree($$.text); } <literal>
%destructor { if ($$.is_string && $$.string) free_string($$.string); } <caseval>

/* Loosest first. */
%right '=' L_ADD_EQ L_SUB_EQ L_MULT_EQ L_DIV_EQ L_MOD_EQ L_AND_EQ L_OR_EQ L_XOR_EQ L_LSH_EQ L_RSH_EQ
%right '?' ':'
%left L_LOR
%left L_LAND
%left '|'
%left '^'
%left '&'
%left L_EQ L_NE
%left '<' L_LE '>' L_GE
%left L_LSH L_RSH
%left '+' '-'
%left '*' '%' '/'
%right L_NOT '~' L_INC L_DEC UNARY
%left '[' L_ARROW
%nonassoc LOWER_THAN_ELSE
%nonassoc L_ELSE

%%

file: defs ;

defs: %empty
    | defs def opt_semi
    ;

opt_semi: %empty
        | ';' { yyerror("Extra ';'. Ignored."); }
        ;

def: decl_type array_mark func_name '('
       { start_function($3, $1 | $2); }
     arg_decls ')'
       { declare_function($3, $1 | $2); }
     func_body
       { xfree($3); }
   | decl_type global_list ';'
   | inherit_decl
   ;

func_body: block { end_function_body(nullptr, 0); }
         | ';' { end_function_prototype(); }
         ;

inherit_decl: modifiers L_INHERIT const_string ';'
                {
                  bool go_on = inherit_program($3.text, $1);
                  xfree($3.text);
                  if (!go_on) YYACCEPT;
                }
            ;

array_mark: %empty { $$ = 0; }
          | '*' { $$ = MOD_ARRAY; }
          ;

plain_name: L_IDENTIFIER { $$ = $1; }
          | L_EFUN { $$ = name_copy($1.name); }
          | L_SIMUL_EFUN { $$ = name_copy($1->name); }
          | L_DEFINED_NAME { $$ = defined_name($1); }
          ;

func_name: plain_name
         | L_EFUN_SCOPE { $$ = name_copy("efun"); }
         ;

arg_decls: %empty { $$ = 0; }
         | arg_list
         ;

arg_list: arg_decl { $$ = 1; }
        | arg_list ',' arg_decl { $$ = $1 + 1; }
        ;

arg_decl: modifiers opt_basic_type array_mark func_name
            {
              add_argument($4, $2 ? ($1 | $2 | $3) : 0);
              xfree($4);
            }
        | modifiers opt_basic_type L_LOCAL_NAME
            { yyerror("Illegal to redeclare local name"); }
        ;

modifier: L_NOMASK | L_STATIC | L_PRIVATE | L_PUBLIC | L_VARARGS | L_PROTECTED ;

modifiers: %empty { $$ = 0; }
         | modifier modifiers { $$ = $1 | $2; }
         ;

decl_type: modifiers opt_basic_type
             {
               $$ = $1 | $2;
               current_type = $$;
               new_declaration();
             }
         ;

cast_prefix: '(' basic_type array_mark ')' { $$ = $2 | $3; } ;

opt_basic_type: basic_type
              | %empty { $$ = 0; }
              ;

basic_type: L_STATUS | L_INT | L_FLOAT | L_STRING_DECL | L_BUFFER | L_OBJECT | L_MAPPING
          | L_FUNCTION | L_VOID | L_MIXED ;

global_list: global_decl
           | global_decl ',' global_list
           ;

global_decl: array_mark func_name
               {
                 declare_global($2, current_type | $1);
                 xfree($2);
               }
           | array_mark func_name '='
               {
                 declare_global($2, current_type | $1);
                 start_global_initializer();
               }
             expr
               {
                 end_global_initializer($2, current_type | $1, $5);
                 xfree($2);
               }
           ;

block: '{' local_decls statements '}' ;

local_decls: %empty
           | local_decls basic_type { current_type = $2; } local_list ';'
           ;

local_decl: array_mark func_name
              {
                declare_local($2, current_type | $1);
                xfree($2);
              }
          | array_mark func_name '='
              { $<number>$ = declare_local($2, current_type | $1); }
            expr
              {
                end_local_initializer($<number>4, $2, current_type | $1, $5);
                xfree($2);
              }
          ;

local_list: local_decl
          | local_decl ',' local_list
          ;

statements: %empty
          | statement statements
          | error ';' statements
          ;

statement: comma_expr ';' { expression_statement(); }
         | if_stmt
         | while_stmt
         | do_stmt
         | for_stmt
         | switch_stmt
         | case_label
         | default_label
         | L_RETURN ';' { return_statement(nullptr); }
         | L_RETURN return_value ';' { return_statement(&$2); }
         | block
         | ';'
         | L_BREAK ';' { break_statement(); }
         | L_CONTINUE ';' { continue_statement(); }
         ;

return_value: comma_expr ;

if_stmt: L_IF '(' comma_expr ')'
           { $<number>$ = if_condition(); }
         statement opt_else
         ;

opt_else: %empty %prec LOWER_THAN_ELSE { end_if($<number>-1); }
        | L_ELSE { $<number>$ = if_else($<number>-1); } statement { end_if($<number>2); }
        ;

while_stmt: L_WHILE '('
              {
                start_loop();
                $<number>$ = loop_condition_start();
              }
            comma_expr ')'
              {
                set_aside_condition($<number>3);
                $<number>$ = start_loop_body();
              }
            statement
              { end_while($<number>6); }
          ;

do_stmt: L_DO
           {
             start_loop();
             $<number>$ = start_do_body();
           }
         statement L_WHILE '(' { $<number>$ = code_size(); } comma_expr ')' ';'
           { end_do($<number>2, $<number>6); }
       ;

for_stmt: L_FOR '(' for_init ';'
            {
              start_loop();
              $<number>$ = loop_condition_start();
            }
          for_cond ';'
            {
              set_aside_condition($<number>5);
              $<number>$ = code_size();
            }
          for_incr ')'
            {
              set_aside_increment($<number>8);
              $<number>$ = start_loop_body();
            }
          statement
            { end_for($<number>11, $<number>6 != 0); }
        ;

for_init: %empty
        | comma_expr { discard_value(); }
        ;

for_cond: %empty { $<number>$ = 0; }
        | comma_expr { $<number>$ = 1; }
        ;

for_incr: %empty
        | comma_expr { discard_value(); }
        ;

switch_stmt: L_SWITCH '(' comma_expr ')' { start_switch(); } statement { end_switch(); } ;

case_label: L_CASE case_value ':' { case_label($2); }
          | L_CASE case_value L_RANGE case_value ':' { case_range($2, $4); }
          ;

case_value: case_const
          | const_string
              {
                $$.is_string = true;
                $$.number = 0;
                $$.string = make_shared_string($1.text);
                xfree($1.text);
              }
          ;

case_const: case_const '|' case_const { $$ = $1; $$.number = $1.number | $3.number; }
          | case_const '^' case_const { $$ = $1; $$.number = $1.number ^ $3.number; }
          | case_const '&' case_const { $$ = $1; $$.number = $1.number & $3.number; }
          | case_const L_EQ case_const { $$ = $1; $$.number = $1.number == $3.number; }
          | case_const L_NE case_const { $$ = $1; $$.number = $1.number != $3.number; }
          | case_const '>' case_const { $$ = $1; $$.number = $1.number > $3.number; }
          | case_const L_GE case_const { $$ = $1; $$.number = $1.number >= $3.number; }
          | case_const '<' case_const { $$ = $1; $$.number = $1.number < $3.number; }
          | case_const L_LE case_const { $$ = $1; $$.number = $1.number <= $3.number; }
          | case_const L_LSH case_const
              { $$ = $1; $$.number = static_cast<int32_t>(static_cast<uint32_t>($1.number) << ($3.number & 31)); }
          | case_const L_RSH case_const { $$ = $1; $$.number = $1.number >> ($3.number & 31); }
          | case_const '+' case_const
              { $$ = $1; $$.number = static_cast<int32_t>(static_cast<uint32_t>($1.number) + static_cast<uint32_t>($3.number)); }
          | case_const '-' case_const
              { $$ = $1; $$.number = static_cast<int32_t>(static_cast<uint32_t>($1.number) - static_cast<uint32_t>($3.number)); }
          | case_const '*' case_const
              { $$ = $1; $$.number = static_cast<int32_t>(static_cast<uint32_t>($1.number) * static_cast<uint32_t>($3.number)); }
          | case_const '%' case_const
              {
                $$ = $1;
                if ($3.number == 0) {
                  yyerror("Modulo by zero");
                  $$.number = 0;
                } else {
                  $$.number = $3.number == -1 ? 0 : $1.number % $3.number;
                }
              }
          | case_const '/' case_const
              {
                $$ = $1;
                if ($3.number == 0) {
                  yyerror("Division by zero");
                  $$.number = 0;
                } else {
                  $$.number = $3.number == -1
                      ? static_cast<int32_t>(0u - static_cast<uint32_t>($1.number))
                      : $1.number / $3.number;
                }
              }
          | '(' case_const ')' { $$ = $2; }
          | L_NUMBER { $$.is_string = false; $$.number = $1; $$.string = nullptr; }
          | '-' L_NUMBER
              {
                $$.is_string = false;
                $$.number = static_cast<int32_t>(0u - static_cast<uint32_t>($2));
                $$.string = nullptr;
              }
          | L_NOT L_NUMBER { $$.is_string = false; $$.number = !$2; $$.string = nullptr; }
          | '~' L_NUMBER { $$.is_string = false; $$.number = ~$2; $$.string = nullptr; }
          ;

default_label: L_DEFAULT ':' { default_label(); } ;

comma_expr: expr
          | comma_expr ',' { discard_value(); } expr { $$ = comma_expr($1, $4); }
          ;

paren_list: expr
          | paren_list ',' { discard_value(); } expr { $$ = comma_expr($1, $4); }
          ;

expr: lvalue assign_op expr %prec '=' { $$ = assignment($1, $2, $3); }
    | error assign_op expr %prec '='
        {
          yyerror("Illegal LHS");
          $$ = $3;
          $$.type = TYPE_ANY;
        }
    | expr '?' { $<number>$ = branch_on_condition(false); }
      expr ':' { start_conditional_rest(&$<number>3); $<number>$ = $<number>3; }
      expr %prec '?'
        { $$ = conditional_expr($1, $4, $7); patch_forward($<number>6); }
    | expr L_LOR { $<number>$ = start_logical(F_LOR); } expr
        { $$ = end_logical($<number>3, $1, $4); }
    | expr L_LAND { $<number>$ = start_logical(F_LAND); } expr
        { $$ = end_logical($<number>3, $1, $4); }
    | expr '|' expr { $$ = binary_op(F_OR, $1, $3); }
    | expr '^' expr { $$ = binary_op(F_XOR, $1, $3); }
    | expr '&' expr { $$ = binary_op(F_AND, $1, $3); }
    | expr L_EQ expr { $$ = binary_op(F_EQ, $1, $3); }
    | expr L_NE expr { $$ = binary_op(F_NE, $1, $3); }
    | expr '>' expr { $$ = binary_op(F_GT, $1, $3); }
    | expr L_GE expr { $$ = binary_op(F_GE, $1, $3); }
    | expr '<' expr { $$ = binary_op(F_LT, $1, $3); }
    | expr L_LE expr { $$ = binary_op(F_LE, $1, $3); }
    | expr L_LSH expr { $$ = binary_op(F_LSH, $1, $3); }
    | expr L_RSH expr { $$ = binary_op(F_RSH, $1, $3); }
    | expr '+' expr { $$ = binary_op(F_ADD, $1, $3); }
    | expr '-' expr { $$ = binary_op(F_SUBTRACT, $1, $3); }
    | expr '*' expr { $$ = binary_op(F_MULTIPLY, $1, $3); }
    | expr '%' expr { $$ = binary_op(F_MOD, $1, $3); }
    | expr '/' expr { $$ = binary_op(F_DIVIDE, $1, $3); }
    | cast_prefix expr %prec UNARY { $$ = cast($1, $2); }
    | L_INC lvalue %prec UNARY { $$ = increment(F_PRE_INC, $2); }
    | L_DEC lvalue %prec UNARY { $$ = increment(F_PRE_DEC, $2); }
    | L_NOT expr { $$ = unary_op(F_NOT, $2); }
    | '~' expr { $$ = unary_op(F_COMPL, $2); }
    | '-' expr %prec UNARY { $$ = unary_op(F_NEGATE, $2); }
    | lvalue L_INC { $$ = increment(F_POST_INC, $1); }
    | lvalue L_DEC { $$ = increment(F_POST_DEC, $1); }
    | primary
    ;

assign_op: '=' { $$ = F_ASSIGN; }
         | L_AND_EQ | L_OR_EQ | L_XOR_EQ | L_LSH_EQ | L_RSH_EQ | L_ADD_EQ | L_SUB_EQ
         | L_MULT_EQ | L_MOD_EQ | L_DIV_EQ
         ;

call_args: %empty { $$ = 0; }
         | arg_exprs
         | arg_exprs ','
         ;

arg_exprs: expr { add_arg_type($1.type); $$ = 1; }
         | arg_exprs ',' expr { add_arg_type($3.type); $$ = $1 + 1; }
         ;

map_pairs: %empty { $$ = 0; }
         | pair_list
         | pair_list ','
         ;

pair_list: pair { $$ = 1; }
         | pair_list ',' pair { $$ = $1 + 1; }
         ;

pair: expr ':' expr ;

primary: call_expr
       | lvalue { $$ = lvalue_as_value($1); }
       | string_expr
       | L_NUMBER { $$ = number_literal($1); }
       | L_REAL { $$ = real_literal($1); }
       | '(' paren_list ')' { $$ = $2; }
       | catch_expr
       | sscanf_expr
       | parse_command_expr
       | time_expr
       | function_open expr ':' ')' { $$ = function_value(nullptr, $2, $1); }
       | function_open expr ',' expr ':' ')' { $$ = function_value(&$2, $4, $1); }
       | L_MAPPING_OPEN { $<number>$ = code_size(); } map_pairs ']' ')'
           { $$ = aggregate_assoc($3, $<number>2); }
       | L_ARRAY_OPEN { $<number>$ = code_size(); } call_args '}' ')'
           {
             pop_arg_types($3);
             $$ = aggregate($3, $<number>2);
           }
       ;

function_open: L_FUNCTION_OPEN { $$ = code_size(); } ;

catch_expr: L_CATCH '('
              {
                $<number>$ = code_size();
                push_explicit(start_catch());
                if (compile_aborted()) YYABORT;
              }
            comma_expr ')'
              { $$ = end_catch(pop_address(), $<number>3); }
          ;

sscanf_expr: L_SSCANF '(' { $<number>$ = code_size(); } expr ',' expr
               { $<number>$ = start_result_vars(); }
             result_vars ')'
               { $$ = end_result_vars(F_SSCANF, $<number>7, $8, $<number>3); }
           ;

parse_command_expr: L_PARSE_COMMAND '(' { $<number>$ = code_size(); } expr ',' expr ',' expr
                      { $<number>$ = start_result_vars(); }
                    result_vars ')'
                      { $$ = end_result_vars(F_PARSE_COMMAND, $<number>9, $10, $<number>3); }
                  ;

time_expr: L_TIME_EXPRESSION '(' { $<number>$ = code_size(); ins_f_byte(F_TIME_EXPRESSION); }
           comma_expr ')'
             { $$ = time_expression($<number>3); }
         ;

result_vars: %empty { $$ = 0; }
           | ',' lvalue { note_result_var($2); } result_vars { $$ = $4 + 1; }
           ;

lvalue: func_name
          {
            $$ = global_lvalue($1);
            xfree($1);
          }
      | L_LOCAL_NAME { $$ = local_lvalue($1); }
      | primary '[' comma_expr L_RANGE comma_expr ']' { $$ = range_value($1, $3, $5); }
      | primary '[' comma_expr ']' { $$ = indexed_lvalue($1, $3); }
      ;

string_expr: string_lits
               {
                 $$ = string_literal($1.text);
                 xfree($1.text);
               }
           ;

const_string: L_STRING { $$ = literal_of($1); }
            | '(' const_string ')' { $$ = $2; }
            | const_string '+' L_STRING { $$ = append_literal($1, $3); }
            ;

string_lits: L_STRING { $$ = literal_of($1); }
           | string_lits L_STRING { $$ = append_literal($1, $2); }
           ;

opt_args: '(' call_args ')' { $$ = $2; } ;

call_expr: L_EFUN { $<number>$ = code_size(); } opt_args
             { $$ = efun_call($1.number, $1.name, $3, $<number>2); }
         | L_EFUN_SCOPE L_COLON_COLON func_name { $<number>$ = code_size(); } opt_args
             {
               int instruction = efun_override($3);
               $$ = instruction < 0 ? number_literal(0) : efun_call(instruction, $3, $5, $<number>4);
               if (instruction < 0) pop_arg_types($5);
               xfree($3);
             }
         | L_SIMUL_EFUN { $<number>$ = code_size(); start_simul_efun_call($1); } opt_args
             { $$ = simul_efun_call($1, $3, $<number>2); }
         | L_DEFINED_NAME { $<number>$ = code_size(); } opt_args
             { $$ = local_function_call($1, $3, $<number>2); }
         | scoped_name { $<number>$ = code_size(); } opt_args
             {
               $$ = named_function_call($1, $3, $<number>2);
               xfree($1);
             }
         | primary L_ARROW func_name
             {
               start_call_other($3);
               xfree($3);
               $3 = nullptr; // the symbol stays on the stack until the call is reduced
             }
           opt_args
             { $$ = call_other_call($5, $1.start); }
         | '(' '*' comma_expr ')' { ins_f_byte(F_EVALUATE); } opt_args
             { $$ = evaluate_call($6, $3.start); }
         ;

scoped_name: L_IDENTIFIER
           | L_COLON_COLON func_name { $$ = joined(name_copy("::"), $2); xfree($2); }
           | L_OBJECT L_COLON_COLON func_name { $$ = joined(name_copy("object::"), $3); xfree($3); }
           | plain_name L_COLON_COLON func_name
               {
                 $$ = joined(joined($1, "::"), $3);
                 xfree($3);
               }
           ;

%%

// The lexer's token values arrive in its own union; the parser keeps its own stack of
// richer values.
int vesk_lex() {
  lex_value value;
  int kind = next_token(&value);
  switch (kind) {
  case L_STRING:
  case L_IDENTIFIER:
    vesk_lval.string = value.string;
    break;
  case L_REAL:
    vesk_lval.real = value.real;
    break;
  case L_SIMUL_EFUN:
    vesk_lval.simul = value.simul;
    break;
  case L_EFUN:
    vesk_lval.efun.number = value.number;
    vesk_lval.efun.name = lexed_efun_name();
    break;
  default:
    vesk_lval.number = value.number;
  }
  return kind;
}

// Inside the parser `yyerror` names vesk_error; from here on it is the compiler's report.
#undef yyerror
void yyerror(const char *message);

void vesk_error(const char *message) {
  if (strcmp(message, "syntax error") == 0)
    yyerror("parse error");
  else if (strcmp(message, "memory exhausted") == 0)
    yyerror("parser stack overflow");
  else
    yyerror(message);
}

void run_parser() { vesk_parse(); }
