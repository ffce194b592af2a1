// The test world's master object. The -f flag names a test: /t/<name>.c is loaded and
// its run() writes what it finds; the driver stops then, unless run() returns 1 (the test
// goes on in heart beats or waits for signals and stops the driver itself).
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string name) { return "Root"; }
// Statistics owners: every object is charged to the domain of the object that made it,
// and to no author.
mixed domain_file(string name) { return 0; }
mixed author_file(string name) { return 0; }
mixed epilog(int eflag) { return ({ }); }
void preload(string file) { call_other(file, "__preload"); }
void crash(string reason, mixed giver, mixed current) { write("crash: " + reason + "\n"); }

void flag(string test) {
    string err;
    mixed keep_running;
    err = catch(keep_running = call_other("/t/" + test, "run"));
    if (err) write("run failed: " + err);
    if (!err && keep_running == 1) return;
    shutdown(0);
}
