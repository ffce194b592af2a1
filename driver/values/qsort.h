// The sort both array sorts share.
#pragma once

// Sorts the n elements of `width` bytes at base with compare(candidate, pivot). The order
// of equal elements is the one this particular quicksort produces (the middle element is
// the pivot, the partition is a single left-to-right pass), and world programs can observe
// it, so it must not be replaced by another algorithm. compare may raise a run-time error;
// the elements are then left in some permutation of the original.
void quickSort(void *base, int n, int width, int (*compare)(const void *, const void *));
