// Clones 50,000 objects of a small program and destructs them again.
int run() {
    object *obs;
    int i;
    obs = allocate(50000);
    for (i = 0; i < 50000; i++) obs[i] = clone_object("/b/small");
    for (i = 0; i < 50000; i++) destruct(obs[i]);
    return sizeof(obs);
}
