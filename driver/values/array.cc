// Arrays.
#include "values/array.h"

#include <cstddef>

#include "core/main.h"
#include "core/malloc.h"
#include "interpreter/errors.h"

array null_vector = {1, 0, {}};

array *null_array() {
  null_vector.ref++;
  return &null_vector;
}

array *allocate_array(int n) {
  if (n < 0 || n > max_array_size) error("Illegal array size.\n");
  if (n == 0) return null_array();
  array *v = static_cast<array *>(xalloc(offsetof(array, item) + sizeof(svalue) * n));
  v->ref = 1;
  v->size = static_cast<uint32_t>(n);
  for (int i = 0; i < n; i++) v->item[i] = const0;
  return v;
}

void free_vector(array *v) {
  if (--v->ref > 0 || v == &null_vector) return;
  for (uint32_t i = v->size; i-- > 0;) free_svalue(&v->item[i]);
  xfree(v);
}
