// AVL insertion over function-table entries, keyed by the address of the shared name.
#include "compiler/functab_tree.h"

#include <functional>

#include "compiler/program.h"

// Pointers are ordered with std::less so that comparing unrelated strings is defined.
static int compare_names(const char *a, const char *b) {
  if (a == b) return 0;
  return std::less<const char *>()(a, b) ? -1 : 1;
}

int lookup_function(const function *functions, uint16_t root, const char *name) {
  if (!name) return -1;
  for (uint16_t i = root; i != NO_INDEX;) {
    int c = compare_names(name, functions[i].name);
    if (c == 0) return i;
    i = c < 0 ? functions[i].left : functions[i].right;
  }
  return -1;
}

// Rebalances the slot after its left subtree grew past balance -1.
static void rotate_left_heavy(function *f, uint16_t *slot) {
  uint16_t c = *slot, e = f[c].left;
  if (f[e].balance < 0) { // single right rotation
    f[c].left = f[e].right;
    f[e].right = c;
    f[c].balance = 0;
    f[e].balance = 0;
    *slot = e;
    return;
  }
  uint16_t g = f[e].right; // double rotation through e's right child
  f[e].right = f[g].left;
  f[g].left = e;
  f[c].left = f[g].right;
  f[g].right = c;
  f[c].balance = f[g].balance < 0 ? 1 : 0;
  f[e].balance = f[g].balance > 0 ? -1 : 0;
  f[g].balance = 0;
  *slot = g;
}

static void rotate_right_heavy(function *f, uint16_t *slot) {
  uint16_t c = *slot, e = f[c].right;
  if (f[e].balance > 0) {
    f[c].right = f[e].left;
    f[e].left = c;
    f[c].balance = 0;
    f[e].balance = 0;
    *slot = e;
    return;
  }
  uint16_t g = f[e].left;
  f[e].left = f[g].right;
  f[g].right = e;
  f[c].right = f[g].left;
  f[g].left = c;
  f[c].balance = f[g].balance > 0 ? -1 : 0;
  f[e].balance = f[g].balance < 0 ? 1 : 0;
  f[g].balance = 0;
  *slot = g;
}

// Inserts `index` below *slot; returns true when the subtree grew in height. The depth
// of the recursion is the tree height, at most about 1.44 log2(65535) levels.
static bool insert(function *f, uint16_t *slot, uint16_t index) {
  if (*slot == NO_INDEX) {
    *slot = index;
    return true;
  }
  uint16_t c = *slot;
  int cmp = compare_names(f[index].name, f[c].name);
  if (cmp == 0) return false;
  if (cmp < 0) {
    if (!insert(f, &f[c].left, index)) return false;
    if (f[c].balance == 1) {
      f[c].balance = 0;
      return false;
    }
    if (f[c].balance == 0) {
      f[c].balance = -1;
      return true;
    }
    rotate_left_heavy(f, slot);
    return false;
  }
  if (!insert(f, &f[c].right, index)) return false;
  if (f[c].balance == -1) {
    f[c].balance = 0;
    return false;
  }
  if (f[c].balance == 0) {
    f[c].balance = 1;
    return true;
  }
  rotate_right_heavy(f, slot);
  return false;
}

void add_function(function *functions, uint16_t *root, int index) {
  function &entry = functions[index];
  entry.left = NO_INDEX;
  entry.right = NO_INDEX;
  entry.balance = 0;
  insert(functions, root, static_cast<uint16_t>(index));
}
