/* One call loads /b/adder; then 2,000,000 call_others to its add(1). */
int run() {
    int i, s;
    object o;
    call_other("/b/adder", "add", 0);
    o = find_object("/b/adder");
    for (i = 0; i < 2000000; i++) s = o->add(1);
    return s;
}
