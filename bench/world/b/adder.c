/* Running sum for calls.c: add(n) adds n and returns the new total. */
int total;
int add(int n) { total += n; return total; }
