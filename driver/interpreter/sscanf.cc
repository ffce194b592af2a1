// Input scanning.
//
// The string conversion is not delimited by white space: %s takes as much text as the
// rest of the format needs, up to the next literal text of the format, or up to where the
// conversion after it can begin.
#include "interpreter/sscanf.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compiler/instrs.h"
#include "core/malloc.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/mstring.h"

namespace {

[[noreturn]] void bad_type(char letter) {
  if (!letter) error("Bad type : '%%' in sscanf() format string\n"); // the format ended
  error("Bad type : '%%%c' in sscanf() format string\n", letter);
}


bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char *skip_white(const char *p) {
  while (isspace(static_cast<unsigned char>(*p))) p++;
  return p;
}

// A decimal integer after optional white space and sign; null when there are no digits.
// A value beyond 32 bits reads as the nearest one that fits, as the C library's reading
// of a long does on a 32-bit machine.
const char *read_int(const char *p, int32_t *result) {
  p = skip_white(p);
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (!is_digit(*p)) return nullptr;
  uint64_t v = 0;
  for (; is_digit(*p); p++)
    if (v <= 0x80000000u) v = v * 10 + static_cast<unsigned>(*p - '0');
  if (negative)
    *result = v >= 0x80000000u ? INT32_MIN : -static_cast<int32_t>(v);
  else
    *result = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  return p;
}

// Digits with at most one point among them, after optional white space and sign; no
// exponent. Null when there is no digit.
const char *read_float(const char *p, float *result) {
  p = skip_white(p);
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  const char *start = p;
  bool point = false, digits = false;
  for (;; p++) {
    if (is_digit(*p))
      digits = true;
    else if (*p == '.' && !point)
      point = true;
    else
      break;
  }
  if (!digits) return nullptr;
  float v = 0;
  if (std::from_chars(start, p, v, std::chars_format::fixed).ec != std::errc()) {
    // Out of range: too large when a non-zero digit precedes the point, else too small.
    const char *q = start;
    while (*q == '0') q++;
    v = is_digit(*q) ? HUGE_VALF : 0.0f;
  }
  *result = negative ? -v : v;
  return p;
}

// Where a string followed directly by another conversion stops.
const char *string_end_before(char next, const char *in) {
  const char *p = in;
  switch (next) {
  case '%':
    while (*p && *p != '%') p++;
    return p;
  case 'd':
    while (*p && !is_digit(*p)) p++;
    return p;
  case 'f':
    while (*p && !is_digit(*p) && !(*p == '.' && is_digit(p[1]))) p++;
    return p;
  case 's':
    error("Illegal to have 2 adjacent %%s's in format string in sscanf()\n");
  default:
    bad_type(next);
  }
}

} // namespace

int inter_sscanf(svalue *first, const svalue *text, const svalue *format, int num_vars) {
  if (text->type != T_STRING) bad_argument(text, T_STRING, 1, F_SSCANF);
  if (format->type != T_STRING) bad_argument(format, T_STRING, 2, F_SSCANF);
  const char *in = text->u.string, *fmt = format->u.string;
  int matched = 0, remaining = num_vars;
  svalue *slot = first;
  auto store = [&](svalue v) {
    free_svalue(slot);
    *slot-- = v;
    remaining--;
  };

  for (;;) {
    // Literal text; "%%" stands for one "%". The end of the text matches nothing.
    while (*fmt && !(fmt[0] == '%' && fmt[1] != '%')) {
      if (*fmt == '%') fmt++;
      if (*in != *fmt) return matched;
      in++;
      fmt++;
    }
    if (!*fmt) {
      // Text left over goes to the next variable, if there is one.
      if (*in && remaining > 0) {
        store(private_string_value(in, strlen(in)));
        matched++;
      }
      return matched;
    }

    fmt++; // the "%"
    bool skip = *fmt == '*';
    if (skip)
      fmt++;
    else if (remaining < 1)
      error("Too few arguments to sscanf()\n");
    char type = *fmt;
    if (type != 'd' && type != 'f' && type != 's') bad_type(type);
    fmt++;

    if (type == 'd') {
      int32_t n;
      const char *after = read_int(in, &n);
      if (!after) return matched;
      in = after;
      if (!skip) store({T_NUMBER, 0, {.number = n}});
    } else if (type == 'f') {
      float r;
      const char *after = read_float(in, &r);
      if (!after) return matched;
      in = after;
      if (!skip) store({T_FLOAT, 0, {.real = r}});
    } else if (!*fmt) {
      // The last conversion takes the rest of the text, however short.
      if (!skip) store(private_string_value(in, strlen(in)));
      return matched + 1;
    } else if (*fmt == '%') {
      // Up to where the next conversion can begin. A suppressed one ("%*d") begins
      // where the same conversion would.
      char next = fmt[1] == '*' ? fmt[2] : fmt[1];
      const char *end = string_end_before(next, in);
      if (!skip) store(private_string_value(in, static_cast<size_t>(end - in)));
      in = end;
    } else {
      // Up to the first place where the literal text after it occurs.
      const char *literal_end = strchr(fmt, '%');
      if (!literal_end) literal_end = fmt + strlen(fmt);
      size_t literal_length = static_cast<size_t>(literal_end - fmt);
      const char *found = in;
      while (*found && strncmp(found, fmt, literal_length) != 0) found++;
      if (!*found) return matched;
      if (!skip) store(private_string_value(in, static_cast<size_t>(found - in)));
      in = found + literal_length;
      fmt = literal_end;
    }
    matched++;
  }
}

void f_sscanf(int num_vars) {
  check_stack_room(num_vars + 1); // the result and the values; text and format move up
  svalue *result = sp - 1;
  svalue text = result[0], format = result[1];
  result[0] = {T_NUMBER, 0, {.number = 0}};
  for (int i = 1; i <= num_vars; i++) result[i] = {T_INVALID, 0, {.number = 0}};
  result[num_vars + 1] = text;
  result[num_vars + 2] = format;
  sp = result + num_vars + 2;
  int matched = inter_sscanf(result + num_vars, sp - 1, sp, num_vars);
  pop_n_elems(2);
  result[0].u.number = matched;
}
