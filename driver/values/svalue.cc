// Values: copy, release, push and print.
#include "values/svalue.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/debug.h"
#include "core/malloc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mapping.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "world/master.h"
#include "world/object.h"

svalue const0, const1, const0u, const0n;
int print_object_names_plain;

void init_constants() {
  const0 = {T_NUMBER, 0, {.number = 0}};
  const1 = {T_NUMBER, 0, {.number = 1}};
  const0u = {T_NUMBER, T_UNDEFINED, {.number = 0}};
  const0n = {T_NUMBER, T_NULLVALUE, {.number = 0}};
}

// ---- Release and copy ----

void free_string_svalue(svalue *v) {
  if (v->subtype == STRING_MALLOC)
    mstring_free(v->u.string);
  else if (v->subtype == STRING_SHARED)
    free_string(v->u.string);
}

void free_svalue(svalue *v) {
  switch (v->type) {
  case T_STRING:
    free_string_svalue(v);
    break;
  case T_ARRAY:
    free_vector(v->u.vec);
    break;
  case T_MAPPING:
    free_mapping(v->u.map);
    break;
  case T_BUFFER:
    free_buffer(v->u.buf);
    break;
  case T_OBJECT:
    free_object(v->u.ob, "free_svalue");
    break;
  case T_FUNCTION:
    free_funp(v->u.fp);
    break;
  }
}

void free_some_svalues(svalue *block, int n) {
  if (!block) return;
  while (n-- > 0) free_svalue(&block[n]);
  xfree(block);
}

void assign_svalue_no_free(svalue *to, const svalue *from) {
  *to = *from;
  switch (from->type) {
  case T_STRING:
    switch (from->subtype) {
    case STRING_MALLOC:
      mstring_ref(from->u.string); // shared until one of them changes it (mstring.h)
      break;
    case STRING_CONSTANT:
      to->subtype = STRING_SHARED;
      to->u.string = make_shared_string(from->u.string);
      break;
    case STRING_SHARED:
      ref_string(from->u.string);
      break;
    default:
      fatal("Bad string type %d\n", from->subtype);
    }
    break;
  case T_ARRAY:
    from->u.vec->ref++;
    break;
  case T_MAPPING:
    from->u.map->ref++;
    break;
  case T_BUFFER:
    from->u.buf->ref++;
    break;
  case T_OBJECT:
    add_ref(from->u.ob, "assign_svalue_no_free");
    break;
  case T_FUNCTION:
    from->u.fp->ref++;
    break;
  }
}

void assign_svalue(svalue *to, const svalue *from) {
  // Take the new reference first: the source may live inside what the destination frees.
  svalue old = *to;
  assign_svalue_no_free(to, from);
  free_svalue(&old);
}

void copy_some_svalues(svalue *to, const svalue *from, int n) {
  for (int i = 0; i < n; i++) assign_svalue_no_free(&to[i], &from[i]);
}

svalue private_string_value(const char *text, size_t n) {
  return {T_STRING, STRING_MALLOC, {.string = mstring_copy_n(text, n)}};
}

void make_shared_in_place(svalue *v) {
  if (v->subtype == STRING_SHARED) return;
  char *shared = make_shared_string(v->u.string);
  free_string_svalue(v);
  v->subtype = STRING_SHARED;
  v->u.string = shared;
}

void check_for_destr(array *v) {
  for (uint32_t i = v->size; i-- > 0;) {
    svalue *e = &v->item[i];
    if (e->type == T_OBJECT && (e->u.ob->flags & O_DESTRUCTED)) assign_svalue(e, &const0);
  }
}

// ---- Function value records ----

funp *make_funp(const svalue *obj, const svalue *fun, userid *owner) {
  funp *f = static_cast<funp *>(xalloc(sizeof(funp)));
  f->ref = 1;
  assign_svalue_no_free(&f->obj, obj);
  assign_svalue_no_free(&f->fun, fun);
  f->owner = owner;
  return f;
}

void free_funp(funp *f) {
  if (--f->ref > 0) return;
  release_container({T_FUNCTION, 0, {.fp = f}});
}

// ---- Releasing nested containers ----
//
// The contents of a container whose last reference goes may hold the last reference to
// further containers, nested as deep as world code cares to build them (a mapping in a
// mapping 200,000 times over, over a few call-outs). Releasing them by recursion would
// run the C stack out. Instead, while one release is being carried out, every container
// whose count drops to zero waits on a stack of pending releases, and the outermost
// release empties that stack one container at a time. The stack starts in a small
// static block and moves to the heap only for wide or deep structures; the counters and
// statistics change exactly as before, only the order of the releases differs. Nothing
// below raises an error or runs world code, so the loop always runs to its end.

namespace {

constexpr size_t PENDING_INLINE = 32;
svalue pending_inline[PENDING_INLINE];
svalue *pending = pending_inline;
size_t pending_count, pending_room = PENDING_INLINE;
bool releasing; // a release_container loop is running

void push_pending(const svalue &container) {
  if (pending_count == pending_room) {
    size_t room = pending_room * 2;
    if (pending == pending_inline) {
      pending = static_cast<svalue *>(xalloc(sizeof(svalue) * room));
      memcpy(static_cast<void *>(pending), pending_inline, sizeof pending_inline);
    } else {
      pending = static_cast<svalue *>(xrealloc(pending, sizeof(svalue) * room));
    }
    pending_room = room;
  }
  pending[pending_count++] = container;
}

// Releases the contents of one container nobody holds any more and frees its record.
void free_container_record(const svalue &container) {
  switch (container.type) {
  case T_ARRAY:
    free_array_record(container.u.vec);
    break;
  case T_MAPPING:
    free_mapping_record(container.u.map);
    break;
  case T_FUNCTION: {
    funp *f = container.u.fp;
    free_svalue(&f->obj);
    free_svalue(&f->fun);
    xfree(f);
    break;
  }
  }
}

} // namespace

void release_container(svalue container) {
  if (releasing) {
    push_pending(container);
    return;
  }
  releasing = true;
  free_container_record(container);
  while (pending_count > 0) free_container_record(pending[--pending_count]);
  if (pending != pending_inline) {
    xfree(pending);
    pending = pending_inline;
    pending_room = PENDING_INLINE;
  }
  releasing = false;
}

// ---- The value stack ----

static svalue *push_slot() {
  if (sp >= end_of_stack()) error("stack overflow\n");
  return ++sp;
}

void push_number(int32_t n) { *push_slot() = {T_NUMBER, 0, {.number = n}}; }

void push_real(double r) { *push_slot() = {T_FLOAT, 0, {.real = static_cast<float>(r)}}; }

void push_undefined() { *push_slot() = const0u; }

void push_null() { *push_slot() = const0n; }

void push_string(const char *text, int subtype) {
  svalue *v = push_slot();
  v->type = T_STRING;
  v->subtype = static_cast<uint16_t>(subtype);
  switch (subtype) {
  case STRING_MALLOC:
    v->u.string = mstring_copy(text);
    break;
  case STRING_SHARED:
    v->u.string = make_shared_string(text);
    break;
  default:
    v->u.string = const_cast<char *>(text);
  }
}

void push_malloced_string(char *text) { *push_slot() = {T_STRING, STRING_MALLOC, {.string = text}}; }

void push_constant_string(const char *text) {
  *push_slot() = {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>(text)}};
}

void push_object(object *ob) {
  svalue *v = push_slot();
  if (!ob) {
    *v = const0n;
    return;
  }
  *v = {T_OBJECT, 0, {.ob = ob}};
  add_ref(ob, "push_object");
}

void push_vector(array *a) {
  *push_slot() = {T_ARRAY, 0, {.vec = a}};
  a->ref++;
}

void push_mapping(mapping *m) {
  *push_slot() = {T_MAPPING, 0, {.map = m}};
  m->ref++;
}

void push_buffer(buffer *b) {
  *push_slot() = {T_BUFFER, 0, {.buf = b}};
  b->ref++;
}

void push_svalue(const svalue *v) { assign_svalue_no_free(push_slot(), v); }

void pop_stack() { free_svalue(sp--); }

void pop_n_elems(int n) {
  while (n-- > 0) pop_stack();
}

void transfer_push_some_svalues(svalue *from, int n) {
  if (end_of_stack() - sp < n) error("stack overflow\n");
  memcpy(sp + 1, from, sizeof(svalue) * n);
  sp += n;
}

// ---- Names and printed form ----

const char *type_name(int type) {
  switch (type) {
  case T_NUMBER:
    return "int";
  case T_STRING:
    return "string";
  case T_ARRAY:
    return "array";
  case T_OBJECT:
    return "object";
  case T_MAPPING:
    return "mapping";
  case T_FUNCTION:
    return "function";
  case T_FLOAT:
    return "float";
  case T_BUFFER:
    return "buffer";
  default:
    return "unknown";
  }
}

namespace {

// A heap text under construction; `len` saves measuring it for every append. Nothing is
// added beyond `limit` characters: once the text is full, the walk stops.
struct text_builder {
  char **buf;
  int *size;
  size_t len;
  size_t limit;

  bool full() const { return len >= limit; }
  void append(const char *s, size_t n) {
    if (full()) return;
    if (n > limit - len) n = limit - len;
    if (len + n + 1 > static_cast<size_t>(*size)) {
      size_t grown = static_cast<size_t>(*size) + len + n + 64;
      *buf = static_cast<char *>(xrealloc(*buf, grown));
      *size = static_cast<int>(grown);
    }
    memcpy(*buf + len, s, n);
    len += n;
    (*buf)[len] = '\0';
  }
  void append(const char *s) { append(s, strlen(s)); }
  void spaces(int n) {
    for (int i = 0; i < n; i++) append(" ", 1);
  }
  void number(long long n) {
    char tmp[32];
    append(tmp, static_cast<size_t>(std::to_chars(tmp, tmp + sizeof tmp, n).ptr - tmp));
  }
};

void print_value(text_builder &out, const svalue *v, int indent, bool trailing, bool no_indent);

struct mapping_print {
  text_builder *out;
  int indent;
};

int print_mapping_entry(mapping *, mapping_node *n, void *data) {
  auto *p = static_cast<mapping_print *>(data);
  print_value(*p->out, &n->values[0], p->indent + 2, false, false);
  p->out->append(" : ");
  print_value(*p->out, &n->values[1], p->indent + 4, true, true);
  return p->out->full();
}

void print_mapping(text_builder &out, mapping *m, int indent) {
  if (m->count == 0) {
    out.append("([ ])");
    return;
  }
  out.append("([ /* sizeof() == ");
  out.number(m->count);
  out.append(" */\n");
  mapping_print p{&out, indent};
  mapTraverse(m, print_mapping_entry, &p);
  out.spaces(indent);
  out.append("])");
}

void print_object(text_builder &out, object *ob) {
  out.append(ob->name);
  if (print_object_names_plain || out.full()) return;
  push_object(ob);
  svalue *result = apply_master_ob("object_name", 1);
  if (result && result->type == T_STRING) {
    out.append(" (\"");
    out.append(result->u.string);
    out.append("\")");
  }
}

void print_value(text_builder &out, const svalue *v, int indent, bool trailing, bool no_indent) {
  if (indent > 200) error("structure too deep to print.\n");
  if (out.full()) return;
  if (!no_indent) out.spaces(indent);
  switch (v->type) {
  case T_INVALID:
    out.append("T_INVALID");
    break;
  case T_LVALUE:
    out.append("lvalue: ");
    print_value(out, v->u.lvalue, indent + 2, trailing, false);
    break;
  case T_NUMBER:
    out.number(v->u.number);
    break;
  case T_FLOAT: {
    char tmp[64];
    out.append(tmp, static_cast<size_t>(snprintf(tmp, sizeof tmp, "%g", static_cast<double>(v->u.real))));
    break;
  }
  case T_STRING:
    out.append("\"");
    out.append(v->u.string);
    out.append("\"");
    break;
  case T_ARRAY: {
    array *a = v->u.vec;
    if (a->size == 0) {
      out.append("({ })");
      break;
    }
    out.append("({ /* sizeof() == ");
    out.number(a->size);
    out.append(" */\n");
    for (uint32_t i = 0; i < a->size && !out.full(); i++)
      print_value(out, &a->item[i], indent + 2, i + 1 < a->size, false);
    out.append("\n");
    out.spaces(indent);
    out.append("})");
    break;
  }
  case T_MAPPING:
    print_mapping(out, v->u.map, indent);
    break;
  case T_OBJECT:
    print_object(out, v->u.ob);
    break;
  case T_FUNCTION:
    out.append("(: ");
    print_value(out, &v->u.fp->obj, indent + 2, trailing, false);
    out.append(", ");
    print_value(out, &v->u.fp->fun, indent + 2, trailing, false);
    out.append(" :)");
    break;
  case T_BUFFER:
    out.append("<buffer>");
    break;
  default:
    out.append("!ERROR: GARBAGE SVALUE!");
  }
  if (trailing) out.append(",\n");
}

} // namespace

void svalue_to_string(const svalue *v, char **buf, int *size, int indent, int trailing,
                      int no_indent, size_t limit) {
  text_builder out{buf, size, strlen(*buf), limit};
  print_value(out, v, indent, trailing != 0, no_indent != 0);
}
