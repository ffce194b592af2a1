// Run-time errors. error() records the message and unwinds by throwing `vesk_error` to the
// innermost recovery point, which releases everything above it.
#pragma once

constexpr int ERROR_TEXT_SIZE = 2000;

// The error text: "*" followed by the message (at most 1998 characters).
extern char error_text[ERROR_TEXT_SIZE];

// What error() throws; the message is in error_text.
struct vesk_error {};

[[noreturn]] void error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes the trace back of the control stack (with local variables when asked) to the
// standard output and the debug log; returns the name of the object whose heart beat was
// running, or null.
const char *dump_trace(bool with_variables);
inline void dump_trace_without_variables() { dump_trace(false); }
