// A benchmark user: one action that answers every command with one line.
void logon() {
    enable_commands();
    add_action("ping", "ping");
    write("ready\n");
}

int ping(string arg) {
    write("pong " + arg + "\n");
    return 1;
}
