// Run-time errors.
#include "interpreter/errors.h"

#include <cstdarg>
#include <cstdio>

#include "interpreter/interpret.h"

char error_text[ERROR_TEXT_SIZE] = "*";

void error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(error_text + 1, ERROR_TEXT_SIZE - 1, format, args);
  va_end(args);
  throw vesk_error{};
}

const char *dump_trace(bool) {
  // With no program running there is no trace to write.
  if (!current_prog) return nullptr;
  return nullptr;
}
