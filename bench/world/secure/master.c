// The benchmark world's master: -f<name> times /b/<name>.c's run() and reports
// "<name> <microseconds> <result>".
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string name) { return "Root"; }
mixed domain_file(string name) { return 0; }
mixed author_file(string name) { return 0; }
mixed epilog(int eflag) { return ({ }); }

void flag(string name) {
    int t;
    mixed r;
    string file;
    file = "/b/" + name;
    call_other(file, "__load");
    t = time_expression(r = call_other(file, "run"));
    write(name + " " + t + " " + r + "\n");
    shutdown(0);
}
