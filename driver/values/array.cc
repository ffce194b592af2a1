// Arrays.
#include "values/array.h"

#include <cstddef>
#include <cstring>

#include "core/config.h"
#include "core/malloc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/mstring.h"
#include "values/qsort.h"
#include "values/stralloc.h"
#include "world/object.h"

array null_vector = {1, 0, {nullptr, nullptr}, {}};
int num_arrays;
int64_t total_array_size;

void (*add_array_size_hook)(statgroup *const owners[2], int amount);

void assign_container_owners(statgroup *owners[2]) {
  owners[0] = current_object ? current_object->stats[0] : nullptr;
  owners[1] = current_object ? current_object->stats[1] : nullptr;
}

void charge_container_owners(statgroup *const owners[2], int amount) {
  if (add_array_size_hook && (owners[0] || owners[1])) add_array_size_hook(owners, amount);
}

// ---- Allocation ----

static size_t array_bytes(uint32_t n) { return offsetof(array, item) + sizeof(svalue) * n; }

array *null_array() {
  null_vector.ref++;
  return &null_vector;
}

array *allocate_array(int n) {
  if (n < 0 || n > max_array_size) error("Illegal array size.\n");
  if (n == 0) return null_array();
  uint32_t size = static_cast<uint32_t>(n);
  array *v = static_cast<array *>(xalloc(array_bytes(size)));
  v->ref = 1;
  v->size = size;
  assign_container_owners(v->stats);
  for (uint32_t i = 0; i < size; i++) v->item[i] = const0;
  num_arrays++;
  total_array_size += static_cast<int64_t>(array_bytes(size));
  charge_container_owners(v->stats, n);
  return v;
}

// Frees a record whose elements have already been released or moved elsewhere.
static void dealloc_array(array *v) {
  charge_container_owners(v->stats, -static_cast<int>(v->size));
  num_arrays--;
  total_array_size -= static_cast<int64_t>(array_bytes(v->size));
  xfree(v);
}

void free_vector(array *v) {
  if (--v->ref > 0 || v == &null_vector) return;
  release_container({T_ARRAY, 0, {.vec = v}});
}

void free_array_record(array *v) {
  for (uint32_t i = v->size; i-- > 0;) free_svalue(&v->item[i]);
  dealloc_array(v);
}

// Enlarges a record held by one owner to `size` elements; the caller fills the new ones.
// The added elements are charged to the array's own owners.
static array *grow_array(array *v, uint32_t size) {
  uint32_t added = size - v->size;
  v = static_cast<array *>(xrealloc(v, array_bytes(size)));
  v->size = size;
  total_array_size += static_cast<int64_t>(sizeof(svalue) * added);
  charge_container_owners(v->stats, static_cast<int>(added));
  return v;
}

// Cuts a freshly built array to its first k elements; the ones dropped hold nothing.
// Lowering the size in place pays when most of the record is kept, otherwise the kept
// part is copied and the big record released.
static array *shrink_array(array *v, uint32_t k) {
  if (k == v->size) return v;
  if (2 * static_cast<uint64_t>(k) > v->size) {
    uint32_t dropped = v->size - k;
    v->size = k;
    total_array_size -= static_cast<int64_t>(sizeof(svalue) * dropped);
    charge_container_owners(v->stats, -static_cast<int>(dropped));
    return static_cast<array *>(xrealloc(v, array_bytes(k)));
  }
  array *r = slice_array(v, 0, static_cast<int>(k) - 1);
  free_vector(v);
  return r;
}

// ---- Slicing and concatenation ----

array *slice_array(array *a, int from, int to) {
  if (from < 0) from = 0;
  if (to >= static_cast<int64_t>(a->size)) to = static_cast<int>(a->size) - 1;
  if (from > to) return null_array();
  int n = to - from + 1;
  array *r = allocate_array(n);
  copy_some_svalues(r->item, a->item + from, n);
  return r;
}

array *add_array(array *a, array *b) {
  if (a->size == 0) {
    free_vector(a);
    return b;
  }
  if (b->size == 0) {
    free_vector(b);
    return a;
  }
  uint64_t total = static_cast<uint64_t>(a->size) + b->size;
  if (total > static_cast<uint64_t>(max_array_size)) error("Illegal array size.\n");

  uint32_t na = a->size, nb = b->size;
  // A + A with no other holder: double the one record.
  if (a == b && a->ref == 2) {
    a = grow_array(a, na * 2);
    copy_some_svalues(a->item + na, a->item, static_cast<int>(na));
    a->ref = 1;
    return a;
  }
  array *r;
  if (a->ref == 1) {
    r = grow_array(a, static_cast<uint32_t>(total));
  } else {
    r = allocate_array(static_cast<int>(total));
    copy_some_svalues(r->item, a->item, static_cast<int>(na));
    free_vector(a);
  }
  if (b->ref == 1) {
    // Nobody else sees b: its values move over with their references.
    memcpy(static_cast<void *>(r->item + na), b->item, sizeof(svalue) * nb);
    dealloc_array(b);
  } else {
    copy_some_svalues(r->item + na, b->item, static_cast<int>(nb));
    free_vector(b);
  }
  return r;
}

// ---- Set operations ----
//
// Subtraction and intersection order values by their payload (the number, the float's bit
// pattern, or the identity of the string or record), then by type tag. Strings are made
// shared first, so equal texts have equal identity. Only the member of the union that the
// type names is read.

static int64_t order_word(const svalue *v) {
  switch (v->type) {
  case T_NUMBER:
    return v->u.number;
  case T_FLOAT: {
    int32_t bits;
    memcpy(&bits, &v->u.real, sizeof bits);
    return bits;
  }
  case T_STRING:
    return reinterpret_cast<intptr_t>(v->u.string);
  case T_ARRAY:
    return reinterpret_cast<intptr_t>(v->u.vec);
  case T_OBJECT:
    return reinterpret_cast<intptr_t>(v->u.ob);
  case T_MAPPING:
    return reinterpret_cast<intptr_t>(v->u.map);
  case T_FUNCTION:
    return reinterpret_cast<intptr_t>(v->u.fp);
  case T_BUFFER:
    return reinterpret_cast<intptr_t>(v->u.buf);
  case T_LVALUE:
    return reinterpret_cast<intptr_t>(v->u.lvalue);
  case T_LVALUE_BYTE:
    return reinterpret_cast<intptr_t>(v->u.lvalue_byte);
  default:
    return 0;
  }
}

static int order_compare(const svalue *x, const svalue *y) {
  int64_t wx = order_word(x), wy = order_word(y);
  if (wx != wy) return wx < wy ? -1 : 1;
  return (x->type > y->type) - (x->type < y->type);
}

static void sift_down(svalue *heap, uint32_t i, uint32_t n) {
  for (;;) {
    uint32_t child = 2 * i + 1;
    if (child >= n) return;
    if (child + 1 < n && order_compare(&heap[child + 1], &heap[child]) > 0) child++;
    if (order_compare(&heap[i], &heap[child]) >= 0) return;
    svalue t = heap[i];
    heap[i] = heap[child];
    heap[child] = t;
    i = child;
  }
}

// Moves the values of v into a new block sorted by the internal order (a heap sort) and
// leaves v holding zeros, so that releasing v frees only its record. Strings are made
// shared and destructed objects become 0 on the way. Null for an empty v.
static svalue *sorted_contents(array *v) {
  uint32_t n = v->size;
  if (n == 0) return nullptr;
  svalue *heap = static_cast<svalue *>(xalloc(sizeof(svalue) * n));
  for (uint32_t i = 0; i < n; i++) {
    svalue *e = &v->item[i];
    if (e->type == T_STRING)
      make_shared_in_place(e);
    else if (e->type == T_OBJECT && (e->u.ob->flags & O_DESTRUCTED))
      assign_svalue(e, &const0);
    // Sift the new value up the max-heap.
    uint32_t j = i;
    heap[j] = *e;
    *e = const0;
    while (j > 0 && order_compare(&heap[(j - 1) / 2], &heap[j]) < 0) {
      svalue t = heap[j];
      heap[j] = heap[(j - 1) / 2];
      heap[(j - 1) / 2] = t;
      j = (j - 1) / 2;
    }
  }
  for (uint32_t end = n - 1; end > 0; end--) {
    svalue t = heap[0];
    heap[0] = heap[end];
    heap[end] = t;
    sift_down(heap, 0, end);
  }
  return heap;
}

static bool sorted_contains(const svalue *sorted, uint32_t n, const svalue *v) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    int c = order_compare(&sorted[mid], v);
    if (c == 0) return true;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return false;
}

array *subtract_array(array *a, array *b) {
  uint32_t nb = b->size;
  svalue *sorted = sorted_contents(b);
  array *r = allocate_array(static_cast<int>(a->size));
  uint32_t kept = 0;
  for (uint32_t i = 0; i < a->size; i++) {
    svalue *e = &a->item[i];
    if (e->type == T_OBJECT && (e->u.ob->flags & O_DESTRUCTED)) assign_svalue(e, &const0);
    svalue probe = *e;
    if (e->type == T_STRING && e->subtype != STRING_SHARED) {
      // A text that was never made shared cannot be in b, whose strings all are.
      probe.u.string = findstring(e->u.string);
      if (!probe.u.string) {
        assign_svalue_no_free(&r->item[kept++], e);
        continue;
      }
    }
    if (!sorted_contains(sorted, nb, &probe)) assign_svalue_no_free(&r->item[kept++], e);
  }
  free_some_svalues(sorted, static_cast<int>(nb));
  return shrink_array(r, kept);
}

// The caller's array itself when it is the only holder, else a copy (the caller's
// reference given up).
static array *private_array(array *v) {
  if (v->ref == 1) return v;
  array *copy = allocate_array(static_cast<int>(v->size));
  copy_some_svalues(copy->item, v->item, static_cast<int>(v->size));
  free_vector(v);
  return copy;
}

array *intersect_array(array *a, array *b) {
  if (a->size == 0 || b->size == 0) {
    free_vector(a);
    free_vector(b);
    return null_array();
  }
  a = private_array(a);
  b = private_array(b);
  uint32_t na = a->size, nb = b->size;
  svalue *sa = sorted_contents(a);
  svalue *sb = sorted_contents(b);
  free_vector(a);
  free_vector(b);

  array *r = allocate_array(static_cast<int>(na < nb ? na : nb));
  uint32_t i = 0, j = 0, k = 0;
  while (i < na && j < nb) {
    int c = order_compare(&sa[i], &sb[j]);
    if (c < 0) {
      i++;
    } else if (c > 0) {
      j++;
    } else {
      r->item[k++] = sa[i];
      sa[i++] = const0;
      j++;
    }
  }
  free_some_svalues(sa, static_cast<int>(na));
  free_some_svalues(sb, static_cast<int>(nb));
  return shrink_array(r, k);
}

// ---- Strings ----

// Splitting rules: an empty text gives the empty array; an empty delimiter gives one
// string per character; otherwise leading delimiters are skipped, each occurrence (found
// left to right without overlap) closes a piece, possibly empty, and the text after the
// last one is a final piece unless it is empty. At most max_array_size pieces are made:
// the last then holds the unsplit remainder.
array *explode_string(const char *s, const char *d) {
  if (!*s) return null_array();
  size_t slen = strlen(s), dlen = strlen(d);
  int64_t limit = max_array_size;

  if (dlen == 0) {
    int n = static_cast<int>(static_cast<int64_t>(slen) < limit ? static_cast<int64_t>(slen) : limit);
    array *r = allocate_array(n);
    for (int i = 0; i < n; i++) r->item[i] = private_string_value(s + i, 1);
    return r;
  }

  while (strncmp(s, d, dlen) == 0) s += dlen;
  if (!*s) return null_array();

  int64_t count = 0;
  const char *rest = s;
  for (const char *p; (p = strstr(rest, d)); rest = p + dlen) count++;
  if (*rest) count++;
  if (count > limit) count = limit;
  array *r = allocate_array(static_cast<int>(count));
  if (count == 0) return r;

  int64_t pieces = 0;
  const char *p;
  while (pieces < limit - 1 && (p = strstr(s, d))) {
    r->item[pieces++] = private_string_value(s, static_cast<size_t>(p - s));
    s = p + dlen;
  }
  if (*s) r->item[pieces++] = private_string_value(s, strlen(s));
  return r;
}

// The result is measured before it is built, each element no further than the limit, so
// that one too long (many references to one long string, say) is refused without being
// made or even measured to its end.
char *implode_string(array *a, const char *d) {
  size_t limit = string_length_limit();
  size_t dlen = strnlen(d, limit + 1);
  uint64_t len = 0;
  bool first = true;
  for (uint32_t i = 0; i < a->size; i++) {
    if (a->item[i].type != T_STRING) continue;
    len += strnlen(a->item[i].u.string, limit + 1) + (first ? 0 : dlen);
    first = false;
    check_string_length(len);
  }
  char *text = new_mstring(len);
  char *out = text;
  first = true;
  for (uint32_t i = 0; i < a->size; i++) {
    if (a->item[i].type != T_STRING) continue;
    if (!first) {
      memcpy(out, d, dlen);
      out += dlen;
    }
    size_t n = strlen(a->item[i].u.string);
    memcpy(out, a->item[i].u.string, n);
    out += n;
    first = false;
  }
  *out = '\0';
  return text;
}

// ---- Sorting and grouping ----

static int compare_scalars(const svalue *x, const svalue *y) {
  if (x->type == T_STRING && y->type == T_STRING) {
    int c = strcmp(x->u.string, y->u.string);
    return (c > 0) - (c < 0);
  }
  if (x->type == T_NUMBER && y->type == T_NUMBER)
    return (x->u.number > y->u.number) - (x->u.number < y->u.number);
  if (x->type == T_FLOAT && y->type == T_FLOAT)
    return (x->u.real > y->u.real) - (x->u.real < y->u.real);
  error("built-in sort_array() can only handle homogeneous arrays of strings/ints/floats\n");
}

static int builtin_compare(const void *p, const void *q) {
  const svalue *x = static_cast<const svalue *>(p), *y = static_cast<const svalue *>(q);
  if (x->type == T_ARRAY && y->type == T_ARRAY) {
    if (x->u.vec->size == 0 || y->u.vec->size == 0)
      error("Illegal to have empty array in array for sort_array()\n");
    return compare_scalars(&x->u.vec->item[0], &y->u.vec->item[0]);
  }
  return compare_scalars(x, y);
}

static int builtin_compare_descending(const void *p, const void *q) {
  return -builtin_compare(p, q);
}

void builtin_sort_array(array *a, int dir) {
  quickSort(a->item, static_cast<int>(a->size), sizeof(svalue),
            dir >= 0 ? builtin_compare : builtin_compare_descending);
}

int sameval(const svalue *x, const svalue *y) {
  if (!x || !y || x->type != y->type) return 0;
  switch (x->type) {
  case T_NUMBER:
    return x->u.number == y->u.number;
  case T_ARRAY:
    return x->u.vec == y->u.vec;
  case T_OBJECT:
    return x->u.ob == y->u.ob;
  case T_MAPPING:
    return x->u.map == y->u.map;
  case T_STRING:
    return x->u.string == y->u.string || strcmp(x->u.string, y->u.string) == 0;
  default:
    return 0;
  }
}
