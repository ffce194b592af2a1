// The efuns of strings and containers that stand on their own. Each takes its arguments
// from the value stack and leaves exactly one result in their place.
#include "interpreter/efuns_strings.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/main.h"
#include "core/malloc.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mapping.h"

namespace {

// Pops `n` arguments and pushes an array taken over from its creator (count 1), or 0.
void return_array(int n, array *v) {
  pop_n_elems(n);
  if (!v) {
    push_number(0);
    return;
  }
  push_vector(v);
  free_vector(v);
}

void return_malloced(int n, char *text) {
  pop_n_elems(n);
  if (text)
    push_malloced_string(text);
  else
    push_number(0);
}

} // namespace

void f_strlen(int, int) {
  int32_t n = static_cast<int32_t>(strlen(sp->u.string));
  pop_stack();
  push_number(n);
}

void f_explode(int, int) {
  array *v = explode_string((sp - 1)->u.string, sp->u.string);
  if (v && v->size == 0) {
    free_vector(v);
    v = nullptr;
  }
  return_array(2, v);
}

void f_implode(int, int) {
  check_for_destr((sp - 1)->u.vec);
  return_malloced(2, implode_string((sp - 1)->u.vec, sp->u.string));
}

void f_replace_string(int num_arg, int instruction) {
  if (num_arg > 5) error("Too many args to replace_string.\n");
  svalue *args = sp - num_arg + 1;
  if (args[2].type != T_STRING) bad_argument(&args[2], T_STRING, 3, instruction);
  int first = 1, last = max_string_length;
  if (num_arg >= 4) {
    if (args[3].type != T_NUMBER) bad_argument(&args[3], T_NUMBER, 4, instruction);
    if (num_arg == 4) last = args[3].u.number ? args[3].u.number : max_string_length;
  }
  if (num_arg == 5) {
    if (args[4].type != T_NUMBER) bad_argument(&args[4], T_NUMBER, 5, instruction);
    first = args[3].u.number;
    last = args[4].u.number ? args[4].u.number : max_string_length;
  }
  const char *text = args[0].u.string, *pattern = args[1].u.string, *with = args[2].u.string;
  size_t plen = strlen(pattern);
  if (last < first || plen == 0) {
    pop_n_elems(num_arg - 1); // the text stays as the result
    return;
  }
  std::string out;
  size_t wlen = strlen(with);
  int count = 0;
  for (const char *p = text; *p;) {
    if (strncmp(p, pattern, plen) == 0) {
      count++;
      if (count >= first && count <= last) {
        out.append(with, wlen);
        p += plen;
        continue;
      }
    }
    out.push_back(*p++);
  }
  if (out.size() > static_cast<size_t>(max_string_length > 0 ? max_string_length - 1 : 0)) {
    pop_n_elems(num_arg);
    push_undefined();
    return;
  }
  char *result = static_cast<char *>(xalloc(out.size() + 1));
  memcpy(result, out.c_str(), out.size() + 1);
  return_malloced(num_arg, result);
}

void f_allocate(int, int) { return_array(1, allocate_array(sp->u.number)); }

void f_allocate_mapping(int, int) {
  mapping *m = allocate_mapping(sp->u.number);
  pop_stack();
  push_mapping(m);
  free_mapping(m);
}

void f_sort_array(int num_arg, int instruction) {
  svalue *args = sp - num_arg + 1;
  if (args[1].type != T_NUMBER) error("%s: sorting by a function is not available yet\n", query_instr_name(instruction));
  array *v = args[0].u.vec;
  array *copy = slice_array(v, 0, static_cast<int>(v->size) - 1);
  builtin_sort_array(copy, args[1].u.number);
  return_array(num_arg, copy);
}

void f_to_int(int, int) {
  int32_t n = 0;
  switch (sp->type) {
  case T_NUMBER:
    return;
  case T_FLOAT:
    n = float_to_number(sp->u.real);
    break;
  case T_STRING:
    n = static_cast<int32_t>(static_cast<uint32_t>(strtoll(sp->u.string, nullptr, 10)));
    break;
  case T_BUFFER:
    if (sp->u.buf->size >= 4) {
      const unsigned char *b = sp->u.buf->item;
      n = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                               static_cast<uint32_t>(b[2]) << 8 | b[3]);
    }
    break;
  }
  pop_stack();
  push_number(n);
}

void f_to_float(int, int) {
  double f = 0;
  switch (sp->type) {
  case T_FLOAT:
    return;
  case T_NUMBER:
    f = sp->u.number;
    break;
  case T_STRING:
    f = strtod(sp->u.string, nullptr);
    break;
  }
  pop_stack();
  push_real(f);
}
