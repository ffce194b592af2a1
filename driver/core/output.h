// Text for the user being served.
//
// Modules below the connections (the string table's report, the preprocessor's warnings)
// write through this one function; the backend owns it and hands the text to the command
// giver's connection, or to the error stream when there is none.
#pragma once

#include <cstdarg>

void user_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
