// 15,000 assignments of one string of 200,000 characters (bench/memory): the memory they
// take, as the driver counts it, in bytes.
int run() {
    string s;
    string *a;
    int i, base;
    s = "x";
    while (strlen(s) < 200000) s += s;
    s = s[0..199999];
    base = memory_info();
    a = allocate(15000);
    for (i = 0; i < 15000; i++) a[i] = s;
    return memory_info() - base;
}
