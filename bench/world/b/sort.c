/* Five rounds sort 60,000 numbers from a 31-bit congruential generator, summing each round's
   smallest and largest mod 1000. */
int run() {
    int r, i, x, s;
    int *a;
    x = 1;
    for (r = 0; r < 5; r++) {
        a = allocate(60000);
        for (i = 0; i < 60000; i++) {
            x = (x * 1103515245 + 12345) & 0x7fffffff;
            a[i] = x;
        }
        a = sort_array(a, 1);
        s += a[0] % 1000 + a[59999] % 1000;
    }
    return s;
}
