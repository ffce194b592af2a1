// The debug log and the fatal-error path.
#pragma once

// Appends a formatted message to the debug log; the first message of a run truncates it.
// When the log cannot be opened or written, the message goes to the error stream.
void debug_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Reports an internal error (error stream and debug log, with a trace back) and goes on.
void debug_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Reports an internal error and aborts the process (through the crash path once the
// signal handlers are installed).
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
