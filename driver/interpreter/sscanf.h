// The sscanf instruction: matches a text against a format with %d, %f and %s, leaving the
// converted values for the variables whose assignments follow it in the code.
#pragma once

#include "values/svalue.h"

// Runs the instruction for `num_vars` result variables. Before: the text and the format
// on top of the value stack. After: the number of conversions matched, with one slot per
// variable above it, the first variable's value topmost. A slot that received nothing is
// T_INVALID, which the assignment that follows stores nowhere, so its variable keeps its
// value.
void f_sscanf(int num_vars);

// Matches `text` against `format`, storing converted values in `first` (the topmost slot),
// first - 1, and downward, at most `num_vars` of them. Returns the number of conversions
// matched. A bad argument or format raises a run-time error.
int inter_sscanf(svalue *first, const svalue *text, const svalue *format, int num_vars);
