// libFuzzer target: a format and an argument list, both from the input, through the
// formatter. The input's first byte gives the number of arguments (0 to 7); each argument
// takes a kind byte and its bytes (a number, a float, a string, or an array of a number
// and a string); the rest is the format. Strings live in blocks exactly their size, so a
// read past one shows; everything made is released, so leaks show.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/malloc.h"
#include "interpreter/sprintf.h"
#include "support.h"
#include "values/array.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "values/svalue.h"

namespace {

struct input {
  const uint8_t *p, *end;
  size_t left() const { return static_cast<size_t>(end - p); }
  uint8_t byte() { return p < end ? *p++ : 0; }
  int32_t number() {
    uint32_t n = 0;
    for (int i = 0; i < 4; i++) n = n << 8 | byte();
    return static_cast<int32_t>(n);
  }
  char *string() {
    size_t n = byte();
    if (n > left()) n = left();
    char *s = mstring_copy_n(reinterpret_cast<const char *>(p), n);
    p += n;
    return s;
  }
};

svalue make_argument(input &in) {
  switch (in.byte() % 4) {
  case 0:
    return {T_NUMBER, 0, {.number = in.number()}};
  case 1: {
    int32_t bits = in.number();
    float f;
    memcpy(&f, &bits, sizeof f);
    return {T_FLOAT, 0, {.real = f}};
  }
  case 2:
    return {T_STRING, STRING_MALLOC, {.string = in.string()}};
  default: {
    array *v = allocate_array(2);
    v->item[0] = {T_NUMBER, 0, {.number = in.number()}};
    v->item[1] = {T_STRING, STRING_MALLOC, {.string = in.string()}};
    return {T_ARRAY, 0, {.vec = v}};
  }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  init_test_driver();
  input in{data, data + size};
  int argc = in.byte() % 8;
  svalue argv[8];
  for (int i = 0; i < argc; i++) argv[i] = make_argument(in);
  std::string format(reinterpret_cast<const char *>(in.p), in.left());
  char *exact = static_cast<char *>(xalloc(format.size() + 1));
  memcpy(exact, format.c_str(), format.size() + 1);
  string_print_formatted(exact, argc, argv);
  xfree(exact);
  for (int i = 0; i < argc; i++) free_svalue(&argv[i]);
  return 0;
}
