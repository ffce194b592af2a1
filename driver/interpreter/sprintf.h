// The formatter behind the sprintf and printf efuns.
//
// A printf-like format language for a text game: any value can be printed in its
// structural form (%O), fields can be centred and padded with arbitrary pad strings, a
// field can be repeated over an array (@), and long texts can be flowed into a column
// beside other output (=) or laid out as a table (#). Columns are counted in visible
// characters: colour codes between "%^" markers take no room on the screen.
#pragma once

#include "values/svalue.h"

// The output area holds at most this many characters; one more is an error.
constexpr int BUFF_SIZE = 8192;

// Formats `argc` values from `argv` under `format`. The result lives in the driver-wide
// output area until the next call, so callers copy it at once. Formatting errors are not
// run-time errors: the result is then the error text "ERROR: (s)printf(): ...", which is
// also written to the error stream and the debug log. The caller's strings are never
// written to.
char *string_print_formatted(const char *format, int argc, const svalue *argv);
