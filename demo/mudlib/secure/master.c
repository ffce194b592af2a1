// The demo world's master object: it hands every new connection a player object and
// answers the driver's questions about user ids, files, preloading and crashes.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string name) { return "Root"; }
// Statistics owners: nobody in this small world.
mixed domain_file(string name) { return 0; }
mixed author_file(string name) { return 0; }

object connect() { return clone_object("/obj/player"); }

// The rooms are loaded at start-up so that the first player finds them ready.
mixed epilog(int eflag) { return ({ "rooms/square", "rooms/tavern", "rooms/garden", "rooms/gate" }); }
void preload(string file) { call_other(file, "__preload"); }

// Everything may be read; only player saves and logs may be written.
int valid_read(string path, object who, string efun) { return 1; }
int valid_write(string path, object who, string efun) {
    if (strlen(path) && path[0] == '/') path = path[1..strlen(path) - 1];
    return path[0..12] == "save/players/" || path[0..3] == "log/";
}

void log_error(string file, string text) { write_file("/log/errors", text); }
void crash(string reason, mixed giver, mixed current) { }
