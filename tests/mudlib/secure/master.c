// The test world's master object. The -f flag names a test: /t/<name>.c is loaded, its
// run() writes what it finds, and the driver stops.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string name) { return "Root"; }
mixed epilog(int eflag) { return ({ }); }
void preload(string file) { call_other(file, "__preload"); }

void flag(string test) {
    string err;
    err = catch(call_other("/t/" + test, "run"));
    if (err) write("run failed: " + err);
    shutdown(0);
}
