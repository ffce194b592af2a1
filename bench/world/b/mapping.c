/* Stores 200,000 string keys "k0" to "k199999", then reads all back five times. */
int run() {
    mapping m;
    int i, r, s;
    m = ([ ]);
    for (i = 0; i < 200000; i++) m["k" + i] = i;
    for (r = 0; r < 5; r++)
        for (i = 0; i < 200000; i++)
            s = (s + m["k" + i]) % 1000003;
    return s;
}
