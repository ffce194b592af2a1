/* As calls.c, but 2,000,000 local add(1) calls within one object. */
int total;
int add(int n) { total += n; return total; }

int run() {
    int i, s;
    for (i = 0; i < 2000000; i++) s = add(1);
    return s;
}
