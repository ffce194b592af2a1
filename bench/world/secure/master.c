// The benchmark world's master: -f<name> times /b/<name>.c's run() and reports
// "<name> <microseconds> <result>" (-fload:<name> only loads it); -fscale:<workload>:<n>:<stage>:<ops> runs one stage
// of /b/scale.c (bench/scale times the whole process).
int n_beaters;
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string name) { return "Root"; }
mixed domain_file(string name) { return 0; }
mixed author_file(string name) { return 0; }
mixed epilog(int eflag) { return ({ }); }

void flag(string name) {
    int t;
    mixed r;
    string file, workload;
    int trips, port, n, stage, ops;
    if (sscanf(name, "scale:%s:%d:%d:%d", workload, n, stage, ops) == 4) {
        call_other("/b/scale", workload, n, stage, ops);
        shutdown(0);
        return;
    }
    // "beats<n>": start n objects with heart beats and let the loop run.
    if (sscanf(name, "beats%d", n_beaters) == 1) {
        call_other("/b/beats", "run", n_beaters);
        return;
    }
    // "swapping": bench/swap's phases run in heart beats; the workload stops the driver.
    if (name == "swapping") {
        call_other("/b/swapping", "start");
        return;
    }
    // "mudtrip<n>:<port>": n MUD-mode round trips through the loop.
    if (sscanf(name, "mudtrip%d:%d", trips, port) == 2) {
        call_other("/b/mudtrip", "run", trips, port);
        return;
    }
    // "load:<name>": the empty run of bench/run, which only loads the workload's program.
    if (sscanf(name, "load:%s", workload) == 1) {
        call_other("/b/" + workload, "__load");
        shutdown(0);
        return;
    }
    file = "/b/" + name;
    call_other(file, "__load");
    t = time_expression(r = call_other(file, "run"));
    write(name + " " + t + " " + r + "\n");
    shutdown(0);
}

int valid_socket(object ob, string operation, mixed *info) { return 1; }

// The users benchmark: every connection gets an echoing user object.
object connect() { return clone_object("/b/user"); }
