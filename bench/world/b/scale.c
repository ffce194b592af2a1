// Costs that may grow with the world: bench/scale runs one stage of one workload in a
// world of n items ("scale:<workload>:<n>:<stage>:<ops>"). Stage 0 only builds the world,
// so that the difference to it is the cost of the stage's operations: `ops` of each kind,
// in batches over the items, every batch leaving the world as it found it.
object *items;

// n tickers, each with one pending call-out; or n objects with a heart beat. Each new
// call-out is due no later than those before it, so that building the world stays cheap
// even where a request walks to its place; the operations measured spread over the hour.
void make_items(int n, int beating) {
    int i;
    items = allocate(n);
    for (i = 0; i < n; i++) {
        items[i] = clone_object("/b/ticker");
        if (beating) items[i]->beat(1);
        else items[i]->arm("tick", 3600 - i * 3599 / n);
    }
}

// The size of the next batch: all n items, or what is left of ops.
int batch(int n, int ops, int done) { return ops - done < n ? ops - done : n; }

// Beside n clones, stage 1: clone objects and destruct them again, up to n at a time.
void clones(int n, int stage, int ops) {
    int done, size, i;
    object *obs;
    items = allocate(n);
    for (i = 0; i < n; i++) items[i] = clone_object("/b/small");
    if (stage == 0) return;
    obs = allocate(n);
    for (done = 0; done < ops; done += size) {
        size = batch(n, ops, done);
        for (i = 0; i < size; i++) obs[i] = clone_object("/b/small");
        for (i = 0; i < size; i++) destruct(obs[i]);
    }
}

// Beside n pending call-outs, stage 1: a call-out more in every ticker and its removal;
// stage 2: find_call_out in every ticker; stage 3: only the call of every ticker, for
// reference (what reaching an item costs in a world of that size).
void callouts(int n, int stage, int ops) {
    int done, size, i;
    make_items(n, 0);
    if (stage == 0) return;
    for (done = 0; done < ops; done += size) {
        size = batch(n, ops, done);
        if (stage == 1) {
            for (i = 0; i < size; i++) items[i]->arm("tock", 1 + (i * 104729 + done) % 3600);
            for (i = 0; i < size; i++) items[i]->disarm("tock");
        } else if (stage == 2) {
            for (i = 0; i < size; i++) items[i]->find("tick");
        } else {
            for (i = 0; i < size; i++) items[i]->tick();
        }
    }
}

// In n objects with a heart beat, stage 1: a new interval, then off and on again.
void heartbeats(int n, int stage, int ops) {
    int done, size, i;
    make_items(n, 1);
    if (stage == 0) return;
    for (done = 0; done < ops; done += size) {
        size = batch(n, ops, done);
        for (i = 0; i < size; i++) items[i]->beat(2);
        for (i = 0; i < size; i++) items[i]->beat(0);
        for (i = 0; i < size; i++) items[i]->beat(1);
    }
}

// Stage 1: load the n programs bench/scale wrote, whose names and strings share a
// prefix of more than 20 characters.
void strings(int n, int stage, int ops) {
    int i;
    if (stage == 0) return;
    for (i = 0; i < n; i++) call_other(sprintf("/domains/castle/rooms/room%06d", i), "__load");
}
