// Quicksort.
#include "values/qsort.h"

#include <cstddef>

namespace {

struct sort_range {
  char *base;
  size_t width;
  int (*compare)(const void *, const void *);

  char *at(int i) const { return base + static_cast<size_t>(i) * width; }
  void swap(int i, int j) const {
    if (i == j) return;
    char *a = at(i), *b = at(j);
    for (size_t k = 0; k < width; k++) {
      char t = a[k];
      a[k] = b[k];
      b[k] = t;
    }
  }
};

// Partitions left..right around its middle element and sorts both parts. Recursing into
// the smaller part and looping on the larger keeps the depth logarithmic (equal keys would
// otherwise recurse once per element); the parts are disjoint, so the order of equal
// elements is the same as when both are sorted recursively, left part first.
void sort_part(const sort_range &r, int left, int right) {
  while (left < right) {
    r.swap(left, left + (right - left) / 2);
    int last = left;
    for (int i = left + 1; i <= right; i++)
      if (r.compare(r.at(i), r.at(left)) < 0) r.swap(++last, i);
    r.swap(left, last);
    if (last - left < right - last) {
      sort_part(r, left, last - 1);
      left = last + 1;
    } else {
      sort_part(r, last + 1, right);
      right = last - 1;
    }
  }
}

} // namespace

void quickSort(void *base, int n, int width, int (*compare)(const void *, const void *)) {
  if (n < 2) return;
  sort_part({static_cast<char *>(base), static_cast<size_t>(width), compare}, 0, n - 1);
}
