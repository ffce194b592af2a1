/* Three rounds: implode 60,000 words "w0" to "w99", explode them again, replace "w1" (also the
   start of "w10" to "w19") with "X", summing lengths. */
int run() {
    int round, i, total;
    string *a;
    string text;
    for (round = 0; round < 3; round++) {
        a = allocate(60000);
        for (i = 0; i < 60000; i++) a[i] = "w" + (i % 100);
        text = implode(a, " ");
        a = explode(text, " ");
        for (i = 0; i < sizeof(a); i++) total += strlen(a[i]);
        text = replace_string(text, "w1", "X");
        total += strlen(text);
    }
    return total;
}
