/* Doubly recursive Fibonacci; run() returns 60 × fib(22) = 60 × 17711 = 1,062,660. */
int fib(int n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}

int run() {
    int i, s;
    for (i = 0; i < 60; i++) s += fib(22);
    return s;
}
