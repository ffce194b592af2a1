// The demo world's simulated efuns. Every program calls these instead of the driver's
// efuns of the same names. The driver lets any object move connections, watch other
// users, stop the world or change its evaluation budget; here only the objects that
// need them may.

// The file name of the object that called the simulated efun, without a clone number.
string caller_file() {
    string name;
    int i;
    name = file_name(previous_object());
    i = strsrch(name, "#");
    return i < 0 ? name : name[0..i - 1];
}

// Only the login object hands a connection over to a player.
int exec(object to, object from) {
    if (caller_file() != "/secure/login") return 0;
    return efun::exec(to, from);
}

// Nobody snoops in this world.
object snoop(object snooper, object target) { return 0; }

// Only the master stops the world or changes the budget of evaluations.
void shutdown(int code) {
    if (previous_object() == master()) efun::shutdown(code);
}

int set_eval_limit(int limit) {
    if (previous_object() != master()) return 0;
    return efun::set_eval_limit(limit);
}
