// User connections.
#pragma once

// Formats a message and sends it to the command giver's user; with no connected command
// giver the text goes to the error stream, preceded by "]".
void add_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
