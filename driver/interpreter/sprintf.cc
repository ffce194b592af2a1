// The formatter behind sprintf and printf.
//
// One call walks the format once and writes into the output area. A field that flows a
// text into a column (=) or lays it out as a table (#) prints its first line where it
// stands and stays pending; when the format reaches the end of an output line, the
// pending fields print their remaining lines one row at a time, each row indented to the
// visible column at which its field began.
//
// Nothing here writes into the format or the argument strings (they may be constant text
// of a program): pad strings, precision cuts and table lines are pointer and length
// slices. A pending field reads a private copy of its text, since the strings it came
// from may change while the format goes on (printing an object calls into the master).
//
// The output area is used like a stack. A nested call (the master's object_name, asked
// while an object is printed with %O, may format too) writes above the text that its
// caller has produced so far, so the caller's text survives it.
#include "interpreter/sprintf.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/debug.h"
#include "core/malloc.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "world/object.h"

namespace {

// Room past BUFF_SIZE so that an error text fits even for a nested call whose text
// would start at the very end of the area.
constexpr size_t ERROR_ROOM = 160;
char output_area[BUFF_SIZE + ERROR_ROOM];
size_t area_in_use; // characters owned by the calls in progress, while one is nested

const char *const OVERFLOW_MESSAGE = "BUFF_SIZE overflowed...";

// Where the running code is, for error reports. The program record does not yet carry
// its name and line table, so the place reads as the empty name and line 0 for now.
const char *current_program_name() { return ""; }
int current_line() { return 0; }

enum : unsigned {
  FLAG_CENTRE = 0x1,
  FLAG_LEFT = 0x2,
  FLAG_SPACE = 0x4,
  FLAG_PLUS = 0x8,
  FLAG_ARRAY = 0x10,
  FLAG_COLUMN = 0x20,
  FLAG_TABLE = 0x40,
};

// Thrown to stop formatting; caught in string_print_formatted, which writes the error
// text. A number-type failure carries its conversion letter instead of a message.
struct format_failure {
  const char *message;
  char conversion;
};

[[noreturn]] void fail(const char *message) { throw format_failure{message, 0}; }

struct text_slice {
  const char *p;
  size_t n;
};

// Visible characters of a text: a "%^" marker, and everything between an opening marker
// and the next one, take no room. Any other "%" is visible and so is the character after
// it, which therefore cannot begin a marker.
size_t visible_width(text_slice t) {
  size_t width = 0;
  bool in_code = false;
  for (size_t i = 0; i < t.n; i++) {
    if (t.p[i] == '%' && i + 1 < t.n) {
      if (t.p[i + 1] == '^')
        in_code = !in_code;
      else if (!in_code)
        width += 2;
      i++;
    } else if (!in_code) {
      width++;
    }
  }
  return width;
}

struct field_form {
  unsigned flags = 0;
  int size = 0;       // 0: none given
  int precision = -1; // -1: none given
  text_slice pad = {" ", 1};
  char conversion = 0;
};

struct table_column {
  const char *line; // next line to print
  int left;         // lines still to print
};

// A column or table field waiting for the end of the output line. It owns `text`.
struct pending_field {
  bool table;
  char *text;
  text_slice pad;
  unsigned flags;
  int start; // visible column where the field began
  int size;  // field size (column), column width (table)
  // column
  const char *pos; // rest of the text
  int width;       // line width
  // table
  std::vector<table_column> cols;
};

char *copy_text(const char *p, size_t n) {
  char *copy = static_cast<char *>(xalloc(n + 1));
  memcpy(copy, p, n);
  copy[n] = '\0';
  return copy;
}

// A heap text freed when the scope ends, unless handed on with release().
struct heap_text {
  char *p = nullptr;
  heap_text() = default;
  heap_text(const heap_text &) = delete;
  heap_text &operator=(const heap_text &) = delete;
  ~heap_text() {
    if (p) xfree(p);
  }
  char *release() {
    char *q = p;
    p = nullptr;
    return q;
  }
};

// Publishes how much of the output area a call holds, for the span of a nested call.
struct area_claim {
  size_t saved;
  explicit area_claim(size_t in_use) : saved(area_in_use) { area_in_use = in_use; }
  ~area_claim() { area_in_use = saved; }
};

struct formatter {
  char *out;    // this call's text in the output area
  size_t limit; // characters it may hold
  size_t len = 0;
  int argc;
  const svalue *argv;
  int next_arg = 0;
  unsigned arg_pos = 0; // the argument being processed, for error texts

  // Visible-column state of the current output line.
  int column = 0;
  bool in_code = false;
  bool percent = false;

  std::vector<pending_field> pending;
  int extra_breaks = 0; // columns whose text ended with a line break

  formatter(char *out, size_t limit, int argc, const svalue *argv)
      : out(out), limit(limit), argc(argc), argv(argv) {}
  ~formatter() {
    for (pending_field &pf : pending) xfree(pf.text);
  }

  // ---- Writing ----

  void put(char c) {
    if (len >= limit) fail(OVERFLOW_MESSAGE);
    out[len++] = c;
    if (c == '\n') {
      column = 0;
      in_code = percent = false;
    } else if (percent) {
      // The "%" before was counted as visible; a "^" makes the two a marker instead.
      percent = false;
      if (c == '^') {
        if (!in_code) column--;
        in_code = !in_code;
      } else if (!in_code) {
        column++;
      }
    } else {
      percent = c == '%';
      if (!in_code) column++;
    }
  }

  void put_text(text_slice t) {
    for (size_t i = 0; i < t.n; i++) put(t.p[i]);
  }

  void put_spaces(long n) {
    while (n-- > 0) put(' ');
  }

  // n characters of the pad string, cycled from its first; a backslash takes no
  // position and lets the character after it through.
  void put_pad(text_slice pad, long n) {
    size_t i = 0;
    while (n-- > 0) {
      if (i >= pad.n) i = 0;
      if (pad.p[i] == '\\' && i + 1 < pad.n) i++;
      put(pad.p[i++]);
    }
  }

  // Justifies a text into `size` visible columns. `fill`: pad after a left or centred
  // text too (not wanted when the text ends its output line).
  void justify(text_slice t, int size, text_slice pad, unsigned flags, bool fill) {
    size_t width = visible_width(t);
    if (size <= 0 || width >= static_cast<size_t>(size)) {
      put_text(t);
      return;
    }
    long d = size - static_cast<long>(width);
    if (flags & FLAG_CENTRE) {
      put_pad(pad, d / 2 + d % 2);
      put_text(t);
      if (fill) put_pad(pad, d / 2);
    } else if (flags & FLAG_LEFT) {
      put_text(t);
      if (fill) put_pad(pad, d);
    } else {
      put_pad(pad, d);
      put_text(t);
    }
  }

  // ---- The format ----

  void run(const char *f) {
    for (;;) {
      char c = *f;
      if (c == '\0' || c == '\n') {
        end_of_line(c == '\n');
        if (c == '\0') return;
        f++;
      } else if (c != '%') {
        put(c);
        f++;
      } else if (f[1] == '%') {
        put('%');
        f += 2;
      } else {
        f = field(f + 1);
      }
    }
  }

  const svalue *take_argument() {
    arg_pos = static_cast<unsigned>(next_arg);
    if (next_arg >= argc) fail("More arguments specified than passed.");
    return &argv[next_arg++];
  }

  // One field: its argument, its form, its output. Returns the position after
  // the conversion letter.
  const char *field(const char *f) {
    const svalue *arg = take_argument();
    unsigned value_pos = arg_pos;
    field_form form;
    f = parse_form(f, form);
    arg_pos = value_pos;
    output_field(form, arg, *f == '\n' || *f == '\0');
    return f;
  }

  const char *parse_form(const char *f, field_form &form) {
    enum { SIZE, PRECISION, BOTH } target = SIZE;
    auto set = [&](long long n) {
      if (target != PRECISION) form.size = n < 0 ? 0 : static_cast<int>(n);
      if (target != SIZE) form.precision = n < 0 ? -1 : static_cast<int>(n);
    };
    for (;;) {
      char c = *f;
      switch (c) {
      case '\0':
        fail("Error in format string.");
      case '|':
        form.flags |= FLAG_CENTRE;
        break;
      case '-':
        form.flags |= FLAG_LEFT;
        break;
      case ' ':
        form.flags |= FLAG_SPACE;
        break;
      case '+':
        form.flags |= FLAG_PLUS;
        break;
      case '@':
        form.flags |= FLAG_ARRAY;
        break;
      case '=':
        form.flags |= FLAG_COLUMN;
        break;
      case '#':
        form.flags |= FLAG_TABLE;
        break;
      case '.':
      case ':':
        target = c == '.' ? PRECISION : BOTH;
        if (!(f[1] >= '0' && f[1] <= '9') && f[1] != '*') fail("Expected presision not found.");
        break;
      case '\'':
        f = parse_pad(f + 1, form);
        continue;
      case '*': {
        unsigned value_pos = arg_pos;
        const svalue *v = take_argument();
        if (v->type != T_NUMBER) fail("Incorrect argument type to *.");
        set(v->u.number);
        arg_pos = value_pos;
        break;
      }
      case 'd': case 'i': case 'c': case 'o': case 'x': case 'X':
      case 'f': case 's': case 'O': case '%':
        form.conversion = c;
        return f + 1;
      default:
        if (c < '0' || c > '9') fail("Error in format string.");
        if (c == '0' && target == SIZE && ((f[1] >= '1' && f[1] <= '9') || f[1] == '*')) {
          form.pad = {"0", 1};
          break;
        }
        long long n = 0;
        for (; *f >= '0' && *f <= '9'; f++) {
          n = n * 10 + (*f - '0');
          if (n > INT_MAX) n = INT_MAX; // far beyond the output area anyway
        }
        set(n);
        continue;
      }
      f++;
    }
  }

  // A pad string runs to the next quote; a backslash lets the next character in.
  const char *parse_pad(const char *f, field_form &form) {
    const char *start = f;
    for (; *f != '\''; f++) {
      if (*f == '\\') f++;
      if (*f == '\0') fail("Unexpected end of format string.");
    }
    if (f == start) fail("Null pad string specified.");
    form.pad = {start, static_cast<size_t>(f - start)};
    return f + 1;
  }

  // ---- Fields ----

  void output_field(const field_form &form, const svalue *arg, bool line_ends) {
    if (!(form.flags & FLAG_ARRAY)) {
      output_value(form, arg, line_ends);
      return;
    }
    if (arg->type != T_ARRAY) fail("Array expected.");
    array *v = arg->u.vec;
    for (uint32_t i = 0; i < v->size; i++)
      output_value(form, &v->item[i], line_ends && i + 1 == v->size);
  }

  void output_value(const field_form &form, const svalue *arg, bool line_ends) {
    switch (form.conversion) {
    case '%':
      fprintf(stderr, "%s: (s)printf: INFO_T_NULL.... found.\n",
              current_object ? current_object->name : "");
      put('%');
      return;
    case 'O': {
      // A printed form longer than the longest string overflows; no more of it is made.
      heap_text printed;
      int size = 500;
      printed.p = static_cast<char *>(xalloc(size));
      printed.p[0] = '\0';
      size_t longest = string_length_limit();
      {
        area_claim claim(static_cast<size_t>(out - output_area) + len);
        svalue_to_string(arg, &printed.p, &size, 0, 0, 0, longest + 1);
      }
      if (strlen(printed.p) > longest) fail(OVERFLOW_MESSAGE);
      output_text(form, printed, line_ends);
      return;
    }
    case 's':
      if (arg->type == T_STRING)
        output_string(form, arg->u.string, line_ends);
      else if (arg->type == T_NUMBER && arg->u.number == 0)
        output_string(form, "0", line_ends);
      else
        fail("Incorrect argument to type %s.");
      return;
    default:
      output_number(form, arg, line_ends);
    }
  }

  void output_string(const field_form &form, const char *s, bool line_ends) {
    if (form.flags & (FLAG_COLUMN | FLAG_TABLE)) {
      if (form.size <= 0) fail("Column/table mode requires a field size.");
      heap_text copy;
      copy.p = copy_text(s, strlen(s));
      output_text(form, copy, line_ends);
    } else {
      output_plain(form, s, line_ends);
    }
  }

  void output_plain(const field_form &form, const char *s, bool line_ends) {
    size_t n = strlen(s);
    if (form.precision >= 0 && static_cast<size_t>(form.precision) < n)
      n = static_cast<size_t>(form.precision);
    justify({s, n}, form.size, form.pad, form.flags, !line_ends);
  }

  // A string held in a heap text, which a column or table field takes over.
  void output_text(const field_form &form, heap_text &text, bool line_ends) {
    if (!(form.flags & (FLAG_COLUMN | FLAG_TABLE))) {
      output_plain(form, text.p, line_ends);
      return;
    }
    if (form.size <= 0) fail("Column/table mode requires a field size.");
    if (form.flags & FLAG_TABLE)
      start_table(form, text, line_ends);
    else
      start_column(form, text, line_ends);
  }

  void output_number(const field_form &form, const svalue *arg, bool line_ends) {
    char c = form.conversion;
    if (c == 'f' ? arg->type != T_FLOAT : arg->type != T_NUMBER) throw format_failure{nullptr, c};
    bool plus = form.flags & FLAG_PLUS, space = form.flags & FLAG_SPACE;
    char scratch[96];
    int n;
    bool cut = true;
    int32_t number = arg->u.number;
    uint32_t bits = static_cast<uint32_t>(number);
    switch (c) {
    case 'f': {
      double real = arg->u.real;
      if (form.precision >= 0) {
        // The C library would make all the digits a precision asks for, so one that
        // cannot fit the scratch is refused first. Infinities and NaN have no digits.
        int precision = std::isfinite(real) ? form.precision : 0;
        int64_t whole = snprintf(nullptr, 0, "%.0f", std::trunc(real));
        if (whole + 1 + precision >= static_cast<int64_t>(sizeof scratch)) fail(OVERFLOW_MESSAGE);
        n = snprintf(scratch, sizeof scratch, "%.*f", precision, real);
        cut = false; // the precision is used up
      } else {
        n = snprintf(scratch, sizeof scratch, plus ? "%+f" : space ? "% f" : "%f", real);
      }
      if (n < 0 || static_cast<size_t>(n) >= sizeof scratch) fail(OVERFLOW_MESSAGE);
      break;
    }
    case 'c':
      n = snprintf(scratch, sizeof scratch, "%c", static_cast<char>(number));
      n = static_cast<int>(strlen(scratch)); // the character 0 prints nothing
      break;
    case 'o':
      n = snprintf(scratch, sizeof scratch, "%o", bits);
      break;
    case 'x':
      n = snprintf(scratch, sizeof scratch, "%x", bits);
      break;
    case 'X':
      n = snprintf(scratch, sizeof scratch, "%X", bits);
      break;
    default: // d, i
      n = snprintf(scratch, sizeof scratch, plus ? "%+d" : space ? "% d" : "%d", number);
    }
    size_t length = static_cast<size_t>(n);
    if (cut && form.precision >= 0 && static_cast<size_t>(form.precision) < length)
      length = static_cast<size_t>(form.precision);
    justify({scratch, length}, form.size, form.pad, form.flags, !line_ends);
  }

  // ---- Columns and tables ----

  void start_column(const field_form &form, heap_text &text, bool line_ends) {
    pending_field pf{};
    pf.table = false;
    pf.pad = form.pad;
    pf.flags = form.flags;
    pf.start = column;
    pf.size = form.size;
    pf.width = form.precision < 0 ? form.size : form.precision < 1 ? 1 : form.precision;
    pf.text = text.release();
    pf.pos = pf.text;
    pending.push_back(std::move(pf));
    if (column_line(pending.back(), !line_ends)) remove_pending(pending.size() - 1);
  }

  // Prints the next line of a column; true when its text is used up.
  bool column_line(pending_field &pf, bool fill) {
    const char *line = pf.pos, *p = line, *space = nullptr;
    long visible = 0;
    bool code = false, word = false;
    while (*p && *p != '\n') {
      int count, unit = 1;
      if (p[0] == '%' && p[1] == '^') {
        count = 0;
        unit = 2;
      } else if (p[0] == '%' && p[1] && p[1] != '\n') {
        count = code ? 0 : 2;
        unit = 2;
      } else {
        count = code ? 0 : 1;
      }
      // A line holds at least one visible unit, so that every line makes progress.
      if (visible > 0 && visible + count > pf.width) break;
      if (unit == 2 && p[1] == '^') code = !code;
      if (*p == ' ') {
        if (word) space = p;
      } else if (count) {
        word = true;
      }
      visible += count;
      p += unit;
    }

    const char *end = p, *next = p;
    bool at_break = false;
    if (*p == '\n') {
      next = p + 1;
      at_break = true;
    } else if (*p) {
      // The width is reached inside the text: cut after the last whole word.
      if (*p == ' ') {
        next = p + 1; // the line fills its width exactly
      } else if (space) {
        end = space;
        next = space + 1;
      }
      if (word)
        while (end[-1] == ' ') end--;
    }
    if (!at_break) {
      // A continued line starts at its first word; a line break right there ends
      // this line rather than making an empty one.
      while (*next == ' ') next++;
      if (*next == '\n') {
        next++;
        at_break = true;
      }
    }
    justify({line, static_cast<size_t>(end - line)}, pf.size, pf.pad, pf.flags, fill);
    pf.pos = next;
    if (*next) return false;
    if (at_break) extra_breaks++;
    return true;
  }

  // Lines are dealt into columns in order, `rows` lines to a column.
  void start_table(const field_form &form, heap_text &text, bool line_ends) {
    const char *s = text.p;
    int lines = 1, longest = 0, current = 0;
    for (const char *p = s; *p; p++) {
      if (*p == '\n') {
        lines++;
        current = 0;
      } else if (++current > longest) {
        longest = current;
      }
    }
    int cols = form.precision >= 0 ? form.precision : form.size / (longest + 2);
    if (cols < 1) cols = 1;
    int col_width = form.size / cols;
    if (lines < cols) cols = lines;
    int rows = (lines + cols - 1) / cols;
    if (rows > 1 && lines % cols != 0) cols -= (cols - lines % cols) / rows;

    pending_field pf{};
    pf.table = true;
    pf.pad = form.pad;
    pf.flags = form.flags;
    pf.start = column;
    pf.size = col_width;
    pf.text = text.release();
    pending.push_back(std::move(pf));
    pending_field &table = pending.back();
    table.cols.resize(static_cast<size_t>(cols));
    const char *p = table.text;
    for (int j = 0, line = 0; j < cols; j++) {
      table.cols[j].line = p;
      table.cols[j].left = lines - line < rows ? lines - line : rows;
      for (int k = 0; k < rows && *p; k++) {
        p = strchr(p, '\n');
        p = p ? p + 1 : table.text + strlen(table.text);
      }
      line += rows;
      if (table.cols[j].left < 0) table.cols[j].left = 0;
    }
    if (table_row(table, line_ends)) remove_pending(pending.size() - 1);
  }

  // Prints the next row of a table; true when it is used up. `ends_line`: the table is
  // the last thing on the output line, so its last column gets no trailing fill.
  bool table_row(pending_field &pf, bool ends_line) {
    size_t ncols = pf.cols.size();
    for (size_t j = 0; j < ncols; j++) {
      table_column &col = pf.cols[j];
      bool fill = !(ends_line && j + 1 == ncols);
      if (col.left > 0) {
        const char *end = strchr(col.line, '\n');
        if (!end) end = col.line + strlen(col.line);
        justify({col.line, static_cast<size_t>(end - col.line)}, pf.size, pf.pad, pf.flags, fill);
        col.line = *end ? end + 1 : end;
        col.left--;
      } else if (fill) {
        put_spaces(pf.size);
      }
    }
    return pf.cols[0].left <= 0;
  }

  void remove_pending(size_t i) {
    xfree(pending[i].text);
    pending.erase(pending.begin() + static_cast<long>(i));
  }

  // A line break or the end of the format. Pending fields print their remaining lines,
  // one output line per row, below where each began.
  void end_of_line(bool format_break) {
    while (!pending.empty()) {
      put('\n');
      for (size_t i = 0; i < pending.size();) {
        put_spaces(pending[i].start - column);
        bool last = i + 1 == pending.size();
        bool done = pending[i].table ? table_row(pending[i], last) : column_line(pending[i], !last);
        if (done)
          remove_pending(i);
        else
          i++;
      }
    }
    for (; extra_breaks > 0; extra_breaks--) put('\n');
    if (format_break) put('\n');
  }
};

// Replaces this call's text by the error text and reports it.
char *report_failure(char *out, size_t room, const format_failure &e, unsigned arg_pos) {
  if (e.message)
    snprintf(out, room, "ERROR: (s)printf(): %s (arg %u)\n", e.message, arg_pos);
  else
    snprintf(out, room, "ERROR: (s)printf(): Incorrect argument type to %%%c. (arg: %u)\n",
             e.conversion, arg_pos);
  const char *program = current_program_name();
  int line = current_line();
  fprintf(stderr, "%s:%d: %s", program, line, out);
  debug_message("%s:%d: %s", program, line, out);
  if (current_object)
    debug_message("program: %s, object: %s line %d\n", program, current_object->name, line);
  return out;
}

} // namespace

char *string_print_formatted(const char *format, int argc, const svalue *argv) {
  size_t base = area_in_use < BUFF_SIZE ? area_in_use : BUFF_SIZE;
  char *out = output_area + base;
  // The text becomes a string: it may not be longer than the longest one either.
  formatter fm(out, std::min(BUFF_SIZE - base, string_length_limit()), argc, argv);
  try {
    fm.run(format);
  } catch (const format_failure &e) {
    return report_failure(out, sizeof output_area - base, e, fm.arg_pos);
  }
  out[fm.len] = '\0';
  return out;
}
