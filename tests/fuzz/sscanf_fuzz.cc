// libFuzzer target: a subject text and a format, split at the input's first NUL byte,
// through the scanner with up to eight result slots. Both texts live in blocks exactly
// their size, so a read past one shows; the slots are released, so leaks show. Format
// errors are run-time errors and expected.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/malloc.h"
#include "interpreter/errors.h"
#include "interpreter/sscanf.h"
#include "support.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "values/svalue.h"

static char *exact_copy(const uint8_t *p, size_t n) { return mstring_copy_n(reinterpret_cast<const char *>(p), n); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  init_test_driver();
  const uint8_t *split = static_cast<const uint8_t *>(memchr(data, 0, size));
  size_t text_length = split ? static_cast<size_t>(split - data) : size;
  size_t format_start = split ? text_length + 1 : size;
  svalue text = {T_STRING, STRING_MALLOC, {.string = exact_copy(data, text_length)}};
  svalue format = {T_STRING, STRING_MALLOC, {.string = exact_copy(data + format_start, size - format_start)}};
  svalue slots[8];
  for (svalue &s : slots) s = {T_INVALID, 0, {.number = 0}};
  try {
    inter_sscanf(&slots[7], &text, &format, 8);
  } catch (const vesk_error &) {
  }
  for (svalue &s : slots)
    if (s.type != T_INVALID) free_svalue(&s);
  free_svalue(&text);
  free_svalue(&format);
  return 0;
}
