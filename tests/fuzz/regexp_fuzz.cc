// libFuzzer target: a pattern and a text, split at the input's first NUL byte; the input's
// last byte (when there is a text) chooses the ex-compatibility flag. The pattern is
// compiled, searched for in the text from every offset up to the first match's end, and
// a replacement built from the match. Both texts live in blocks exactly their size, so a
// read past one shows. Refused patterns, failed matches and a budget running out are
// expected; each run has a budget of its own, small enough to keep runaway patterns short.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/malloc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "support.h"
#include "text/regexp.h"

static char *exact_copy(const uint8_t *p, size_t n) {
  char *s = static_cast<char *>(xalloc(n + 1));
  memcpy(s, p, n);
  s[n] = '\0';
  return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  init_test_driver();
  const uint8_t *split = static_cast<const uint8_t *>(memchr(data, 0, size));
  size_t pattern_length = split ? static_cast<size_t>(split - data) : size;
  size_t text_start = split ? pattern_length + 1 : size;
  int excompat = text_start < size && (data[size - 1] & 1);
  char *pattern = exact_copy(data, pattern_length);
  char *text = exact_copy(data + text_start, size - text_start);
  eval_cost = 20000;
  regexp_guard guard(regcomp(pattern, excompat));
  try {
    if (guard.prog && regexec(guard.prog, text)) {
      size_t end = static_cast<size_t>(guard.prog->endp[0] - text);
      for (size_t from = 1; from <= end; from++) regexec_from(guard.prog, text, from);
      if (regexec(guard.prog, text)) {
        char replacement[64];
        regsub(guard.prog, "<&\\1\\2\\9\\\\\\&>", replacement, sizeof replacement);
      }
    }
  } catch (const vesk_error &) {
  }
  xfree(pattern);
  xfree(text);
  return 0;
}
