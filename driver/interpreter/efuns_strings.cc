// The efuns of type tests, strings and conversions, bit strings, time texts, formatted
// output and password hashing. Each takes its arguments from the value stack and leaves
// exactly one result in their place.
#include "core/config.h"
#include "interpreter/efuns_strings.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/backend.h"
#include "core/main.h"
#include "core/malloc.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "interpreter/sprintf.h"
#include "net/comm.h"
#include "text/crypt.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/crc32.h"
#include "values/mapping.h"
#include "values/mstring.h"
#include "world/actions.h"
#include "world/object.h"

namespace {

// Makes the string on top of the stack private (STRING_MALLOC) and held by this value
// alone, copying it if needed, and returns its text for changing in place.
char *make_private(svalue *v) {
  if (v->subtype == STRING_MALLOC) return v->u.string = mstring_unshare(v->u.string);
  char *copy = mstring_copy_n(v->u.string, strlen(v->u.string));
  free_string_svalue(v);
  *v = {T_STRING, STRING_MALLOC, {.string = copy}};
  return copy;
}

// The flag test behind the object type tests: false for anything but a live object.
void test_object_flag(uint16_t flag) {
  bool set = sp->type == T_OBJECT && is_live(sp->u.ob) && (sp->u.ob->flags & flag);
  put_number(1, set);
}

// The user connection of the object on top of the stack, when it is bound to one now.
interactive *connection_of_top() {
  if (sp->type != T_OBJECT || !is_live(sp->u.ob)) return nullptr;
  interactive *ip = sp->u.ob->interactive;
  return ip && !ip->closing ? ip : nullptr;
}

} // namespace

// ---- Type tests ----

void f_intp(int, int) { put_number(1, sp->type == T_NUMBER); }
void f_stringp(int, int) { put_number(1, sp->type == T_STRING); }
void f_pointerp(int, int) { put_number(1, sp->type == T_ARRAY); }
void f_objectp(int, int) { put_number(1, sp->type == T_OBJECT); }
void f_mapp(int, int) { put_number(1, sp->type == T_MAPPING); }
void f_floatp(int, int) { put_number(1, sp->type == T_FLOAT); }
void f_bufferp(int, int) { put_number(1, sp->type == T_BUFFER); }
void f_undefinedp(int, int) { put_number(1, undefinedp(sp)); }
void f_nullp(int, int) { put_number(1, nullp(sp)); }
void f_errorp(int, int) { put_number(1, errorp(sp)); }

// 1 for a function value naming its function by a string, 2 for one holding an array
// (a function with bound arguments); 0 when its object part is gone.
void f_functionp(int, int) {
  int32_t kind = 0;
  if (sp->type == T_FUNCTION) {
    const funp *f = sp->u.fp;
    bool target = (f->obj.type == T_OBJECT && is_live(f->obj.u.ob)) || f->obj.type == T_STRING;
    if (target) kind = f->fun.type == T_STRING ? 1 : f->fun.type == T_ARRAY ? 2 : 0;
  }
  put_number(1, kind);
}

void f_virtualp(int, int) { test_object_flag(O_VIRTUAL); }
void f_userp(int, int) { test_object_flag(O_ONCE_INTERACTIVE); }
void f_wizardp(int, int) { test_object_flag(O_IS_WIZARD); }
void f_living(int, int) { test_object_flag(O_ENABLE_COMMANDS); }

void f_interactive(int, int) { put_number(1, connection_of_top() != nullptr); }

void f_in_edit(int, int) {
  interactive *ip = connection_of_top();
  put_number(1, ip && ip->ed_buffer);
}

void f_in_input(int, int) {
  interactive *ip = connection_of_top();
  put_number(1, ip && ip->input_to);
}

// ---- Strings and conversions ----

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
  put_array(2, v);
}

void f_implode(int, int) {
  check_for_destr((sp - 1)->u.vec);
  put_malloced_string(2, implode_string((sp - 1)->u.vec, sp->u.string));
}

// Walks `text` as replace_string does and returns the length of the result, or, as soon
// as that passes `stop`, a length beyond it; with `out`, also writes the result there.
// Occurrences are counted from 1: those numbered first to last are replaced and the scan
// resumes after them; any other moves the scan on by one character, so overlapping
// occurrences are counted too.
static uint64_t replace_occurrences(const char *text, const char *pattern, const char *with, int first,
                                    int last, uint64_t stop, char *out) {
  size_t plen = strlen(pattern), wlen = strlen(with);
  uint64_t n = 0;
  int count = 0;
  for (const char *p = text; *p && n <= stop;) {
    // The characters before the next occurrence go as they are.
    const char *found = strstr(p, pattern);
    size_t run = found ? static_cast<size_t>(found - p) : strlen(p);
    if (out) memcpy(out + n, p, run);
    n += run;
    p += run;
    if (!found || n > stop) break;
    if (++count >= first && count <= last) {
      if (out) memcpy(out + n, with, wlen);
      n += wlen;
      p += plen;
    } else {
      if (out) out[n] = *p;
      n++;
      p++;
    }
  }
  return n;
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
  if (last < first || !*pattern) {
    pop_n_elems(num_arg - 1); // the text stays as the result
    return;
  }
  // The result may hold one character less than the longest string; it is measured
  // before it is built, and one that would not fit is the undefined value.
  size_t limit = string_length_limit();
  uint64_t stop = limit > 0 ? limit - 1 : 0;
  uint64_t length = replace_occurrences(text, pattern, with, first, last, stop, nullptr);
  if (length > stop) {
    pop_n_elems(num_arg);
    push_undefined();
    return;
  }
  char *result = new_mstring(length);
  replace_occurrences(text, pattern, with, first, last, stop, result);
  result[length] = '\0';
  put_malloced_string(num_arg, result);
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

void f_strcmp(int, int) {
  const unsigned char *a = reinterpret_cast<const unsigned char *>((sp - 1)->u.string);
  const unsigned char *b = reinterpret_cast<const unsigned char *>(sp->u.string);
  while (*a && *a == *b) a++, b++;
  int32_t diff = static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
  pop_n_elems(2);
  push_number(diff);
}

void f_capitalize(int, int) {
  if (sp->u.string[0] >= 'a' && sp->u.string[0] <= 'z') make_private(sp)[0] -= 'a' - 'A';
}

void f_lower_case(int, int) {
  for (char *p = make_private(sp); *p; p++)
    if (*p >= 'A' && *p <= 'Z') *p += 'a' - 'A';
}

void f_strsrch(int, int instruction) {
  if (sp->type != T_NUMBER) bad_argument(sp, T_NUMBER, 3, instruction);
  const char *text = (sp - 2)->u.string;
  char one[2] = {0, 0};
  const char *pattern = one;
  if ((sp - 1)->type == T_STRING)
    pattern = (sp - 1)->u.string;
  else
    one[0] = static_cast<char>((sp - 1)->u.number);
  size_t tlen = strlen(text), plen = strlen(pattern);
  int32_t at = -1;
  if (plen > 0 && plen <= tlen) {
    if (sp->u.number == 0) {
      const char *found = strstr(text, pattern);
      if (found) at = static_cast<int32_t>(found - text);
    } else {
      for (size_t i = tlen - plen + 1; i-- > 0;)
        if (memcmp(text + i, pattern, plen) == 0) {
          at = static_cast<int32_t>(i);
          break;
        }
    }
  }
  pop_n_elems(3);
  push_number(at);
}

void f_sprintf(int num_arg, int) {
  svalue *args = sp - num_arg + 1;
  char *text = string_print_formatted(args[0].u.string, num_arg - 1, args + 1);
  put_malloced_string(num_arg, text ? mstring_copy(text) : nullptr);
}

void f_printf(int num_arg, int) {
  svalue *args = sp - num_arg + 1;
  char *text = string_print_formatted(args[0].u.string, num_arg - 1, args + 1);
  // The output area is the formatter's until its next call, and the receiver's catch_tell
  // may format again: send a copy.
  if (text && command_giver && is_live(command_giver)) tell_object(command_giver, std::string(text).c_str());
  pop_n_elems(num_arg);
  push_number(0);
}

// A salt starting with "$" selects a modern scheme of the system library (0 when it
// refuses the salt); any other salt the DES hash, of which stored hashes are made.
void f_crypt(int, int) {
  static const char salt_alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ./";
  if (sp->type == T_STRING && sp->u.string[0] == '$') {
    char *hash = crypt_modern((sp - 1)->u.string, sp->u.string);
    put_malloced_string(2, hash ? mstring_adopt(hash) : nullptr);
    return;
  }
  char salt[3];
  if (sp->type == T_STRING && sp->u.string[0] && sp->u.string[1]) {
    salt[0] = sp->u.string[0];
    salt[1] = sp->u.string[1];
  } else {
    for (int i = 0; i < 2; i++) salt[i] = salt_alphabet[random() % (sizeof salt_alphabet - 1)];
  }
  salt[2] = '\0';
  char hash[CRYPT_RESULT_LENGTH + 1];
  crypt_password((sp - 1)->u.string, salt, hash);
  put_malloced_string(2, mstring_copy_n(hash, CRYPT_RESULT_LENGTH));
}

void f_crc32(int, int instruction) {
  uint32_t crc;
  if (sp->type == T_STRING)
    crc = compute_crc32(reinterpret_cast<const unsigned char *>(sp->u.string), strlen(sp->u.string));
  else if (sp->type == T_BUFFER)
    crc = compute_crc32(sp->u.buf->item, sp->u.buf->size);
  else
    bad_argument(sp, T_STRING | T_BUFFER, 1, instruction);
  put_number(1, static_cast<int32_t>(crc));
}

// ---- Bit strings ----
//
// Each character holds six bits as its code minus 32: " " has none set, "_" all six.
// Bit n lives in character n / 6 as bit n % 6. A negative n is tested before dividing:
// n / 6 truncates towards zero, so -1 to -5 would otherwise name character 0.

namespace {

constexpr int BITS_PER_CHAR = 6;

bool valid_bit_char(char c) { return c >= ' ' && c <= ' ' + 63; }

} // namespace

void f_set_bit(int, int) {
  int n = sp->u.number;
  if (n > max_bitfield_bits) error("set_bit: too big bit number: %d\n", n);
  if (n < 0) error("set_bit: illegal (negative) arg 2\n");
  const char *text = (sp - 1)->u.string;
  size_t len = strlen(text), at = static_cast<size_t>(n / BITS_PER_CHAR);
  size_t new_len = len > at ? len : at + 1;
  char *result = new_mstring(new_len); // the bit limit could allow more than a string
  memcpy(result, text, len);
  memset(result + len, ' ', new_len - len);
  result[new_len] = '\0';
  if (!valid_bit_char(result[at])) {
    mstring_free(result);
    error("Illegal bit pattern in set_bit character %d\n", static_cast<int>(at));
  }
  result[at] = static_cast<char>(((result[at] - ' ') | 1 << n % BITS_PER_CHAR) + ' ');
  put_malloced_string(2, result);
}

void f_clear_bit(int, int) {
  int n = sp->u.number;
  if (n > max_bitfield_bits) error("clear_bit: %d > MAX_BITS\n", n);
  const char *text = (sp - 1)->u.string;
  size_t len = strlen(text);
  if (n < 0 || static_cast<size_t>(n / BITS_PER_CHAR) >= len) {
    pop_stack(); // the text stays as the result
    return;
  }
  size_t at = static_cast<size_t>(n / BITS_PER_CHAR);
  if (!valid_bit_char(text[at]))
    error("Illegal bit pattern in clear_bit character %d\n", static_cast<int>(at));
  char *result = mstring_copy_n(text, len);
  result[at] = static_cast<char>(((result[at] - ' ') & ~(1 << n % BITS_PER_CHAR)) + ' ');
  put_malloced_string(2, result);
}

void f_test_bit(int, int) {
  int n = sp->u.number;
  const char *text = (sp - 1)->u.string;
  int32_t set = 0;
  if (n >= 0 && static_cast<size_t>(n / BITS_PER_CHAR) < strlen(text)) {
    unsigned code = static_cast<unsigned char>(text[n / BITS_PER_CHAR]) - ' ';
    set = code >> n % BITS_PER_CHAR & 1;
  }
  pop_n_elems(2);
  push_number(set);
}

// ---- Time ----

void f_ctime(int, int) {
  time_t t = sp->u.number;
  char buf[64];
  if (!ctime_r(&t, buf)) error("ctime: time out of range\n");
  size_t len = strlen(buf);
  if (len && buf[len - 1] == '\n') len--;
  pop_stack();
  push_malloced_string(mstring_copy_n(buf, len));
}

// Seconds, minutes, hours, day of the month, month (0-11), full year, day of the week
// (0 = Sunday), day of the year, 0, and the platform's name of the time zone in force.
void f_localtime(int, int) {
  time_t t = sp->u.number;
  struct tm tm;
  if (!localtime_r(&t, &tm)) error("localtime: time out of range\n");
  const int32_t fields[9] = {tm.tm_sec, tm.tm_min,  tm.tm_hour, tm.tm_mday, tm.tm_mon,
                             tm.tm_year + 1900, tm.tm_wday, tm.tm_yday, 0};
  array *v = allocate_array(10);
  for (int i = 0; i < 9; i++) v->item[i] = {T_NUMBER, 0, {.number = fields[i]}};
  const char *zone = tm.tm_zone ? tm.tm_zone : "";
  v->item[9] = private_string_value(zone, strlen(zone));
  put_array(1, v);
}

void f_uptime(int, int) { push_number(static_cast<int32_t>(current_time - boot_time)); }

void f_query_load_average(int, int) { push_string(query_load_av(), STRING_MALLOC); }

// ---- Values ----

// The reference count without the argument's own reference.
void f_refs(int, int) {
  int64_t count;
  switch (sp->type) {
  case T_ARRAY:
    count = sp->u.vec->ref;
    break;
  case T_MAPPING:
    count = sp->u.map->ref;
    break;
  case T_FUNCTION:
    count = sp->u.fp->ref;
    break;
  case T_BUFFER:
    count = sp->u.buf->ref;
    break;
  case T_OBJECT:
    count = sp->u.ob->ref;
    break;
  default:
    count = 0;
  }
  put_number(1, static_cast<int32_t>(count - 1));
}

void f_random(int, int) {
  int32_t n = sp->u.number;
  put_number(1, n > 0 ? static_cast<int32_t>(random() % n) : 0);
}
