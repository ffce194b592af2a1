// bench/swap: 10,000 loaded objects, each of its own program with 50 functions
// (/b/swap/o<i>.c, which bench/swap writes). Each phase runs in a heart beat, so that
// bench/swap can read the driver's memory and its swap file between phases; every line
// written is "<phase> <numbers>".
#define COUNT 10000
#define ROUNDS 3
object *obs;
int phase;

void start() {
    set_eval_limit(2000000000);
    set_heart_beat(1);
}

// One call into every object.
int call_all() {
    int i, sum;
    for (i = 0; i < COUNT; i++) sum += obs[i]->f25(i);
    return sum;
}

int swap_all() {
    int i, swapped;
    for (i = 0; i < COUNT; i++) swapped += swap(obs[i]);
    return swapped;
}

// The fastest of ROUNDS passes of call_all, in microseconds; with `reload`, everything
// is swapped out before each pass, so every call reads its program back.
int best_calls(int reload) {
    int round, t, best;
    best = -1;
    for (round = 0; round < ROUNDS; round++) {
        if (reload && swap_all() != COUNT) error("not everything was swapped\n");
        t = time_expression(call_all());
        if (best < 0 || t < best) best = t;
    }
    return best;
}

void heart_beat() {
    int i, t, n;
    phase++;
    if (phase == 1) {
        obs = allocate(COUNT);
        for (i = 0; i < COUNT; i++) {
            call_other("/b/swap/o" + i, "f0", 0);
            obs[i] = find_object("/b/swap/o" + i);
        }
        call_all();
        write("loaded " + memory_info() + "\n");
    } else if (phase == 2) {
        write("resident " + best_calls(0) + "\n");
        t = time_expression(n = swap_all());
        write("swapped " + n + " " + t + " " + memory_info() + "\n");
    } else if (phase == 3) {
        call_all();
        write("reloads " + best_calls(1) + "\n");
        t = time_expression(n = swap_all());
        write("reswapped " + n + " " + t + " " + memory_info() + "\n");
    } else {
        shutdown(0);
    }
}
