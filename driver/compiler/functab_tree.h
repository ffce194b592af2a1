// The by-name tree over a function table.
//
// The entries of a function table also form an AVL tree through their `left`, `right`
// and `balance` fields. The key is the address of the entry's shared name, so a look-up
// first turns the text into its shared string (findstring) and then compares pointers.
// The tree holds one entry per name: inserting a name that is already there changes
// nothing, so the lowest index of a name is the one found.
#pragma once

#include <cstdint>

struct function;

// Index of the entry whose name is the shared string `name`, or -1.
int lookup_function(const function *functions, uint16_t root, const char *name);

// Makes entry `index` a leaf and inserts it into the tree whose root index is *root,
// rebalancing on the way back up.
void add_function(function *functions, uint16_t *root, int index);
