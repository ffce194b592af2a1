/* 3000 × 3000 = 9,000,000 iterations of multiply, add and modulo 1000003. */
int run() {
    int i, j, s;
    for (i = 0; i < 3000; i++)
        for (j = 0; j < 3000; j++)
            s = (s + i * j) % 1000003;
    return s;
}
