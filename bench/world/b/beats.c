// Heart-beat passes over 10,000 objects: the monitor stops the driver after six passes.
// (bench/heartbeat compares the processor time against a run without the 10,000.)
int passes;
object *beaters;
int run(int count) {
    int i;
    beaters = allocate(count);
    for (i = 0; i < count; i++) {
        beaters[i] = clone_object("/b/beater");
        beaters[i]->start();
    }
    set_heart_beat(1);
    return 1;
}
void heart_beat() { if (++passes == 6) shutdown(0); }
