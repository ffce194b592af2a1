// The efun definition table: one row per efun name, sorted by name for binary search.
//
// Each row gives the efun's instruction number, argument counts, result type, the run-time
// type masks of its first two arguments and the instruction that supplies a left-out last
// argument. Its compile-time argument lists lie in efun_arg_types from `arg_index` on: one
// list per argument position, each the accepted type words followed by 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct efun_def {
  const char *name;
  int16_t token;    // instruction number
  int16_t min_args;
  int16_t max_args; // -1: unlimited
  uint16_t ret_type;
  uint16_t arg_type1, arg_type2; // run-time masks (value tags), 0 = unchecked
  int16_t Default;               // F_THIS_OBJECT, F_CONST0 or 0
  int32_t arg_index;             // -1 when the efun takes no arguments
  int16_t num_arg_lists;         // positions with a list; later ones are unchecked
};

extern const efun_def predefs[];
extern const int num_predefs;
extern const int32_t efun_arg_types[];
extern const int num_efun_arg_types;

// Binary search over a table of names sorted by strcmp; -1 when absent. The reserved
// words of the lexer are found the same way.
int lookup_sorted_name(const char *name, const char *const *names, int count, size_t stride);

// The instruction number of the efun with that name, or -1.
int lookup_predef(const char *name);
// The row of the efun with that name and name_hash (values/hash.h), or null.
const efun_def *find_predef(const char *name, unsigned hash);
