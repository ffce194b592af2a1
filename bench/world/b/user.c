// A benchmark user: one action that answers every command with one line, and the line
// editor for bench/ed (as a wizard, so that it may use every command).
void logon() {
    enable_wizard();
    enable_commands();
    add_action("ping", "ping");
    add_action("edit", "ed");
    write("ready\n");
}

int edit(string file) {
    if (file) ed(file);
    else ed();
    return 1;
}

int ping(string arg) {
    write("pong " + arg + "\n");
    return 1;
}
