/* Minimal clone target for clones.c and scale.c: two ints set in create(). */
int a, b;
void create() { a = 1; b = 2; }
