// Arrays: reference-counted, fixed-size vectors of values.
#pragma once

#include <cstdint>

#include "values/svalue.h"

struct array {
  uint32_t ref;
  uint32_t size;
  svalue item[1]; // `size` elements
};

extern array null_vector; // the one empty array, never freed
array *null_array();
array *allocate_array(int n);
void free_vector(array *v);
