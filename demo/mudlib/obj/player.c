// A connected player: the commands a player has everywhere.
// notify_fail is given fixed texts only: its text is expanded by the driver, so a text
// a player typed must never reach it (answers that quote the player are written).
// Saved in /save/players/<name>.o: the name, the password hash, the room left last and
// the editor's settings.
string name, password, room;
int ed_setup;
// What the player's client told: its window and the names of its terminal.
static int width, height;
static string *terminals;

#define START_ROOM "/rooms/square"

void enter_world();
int cmd_look(string arg);
int cmd_examine(string arg);

string save_file() { return "/save/players/" + name; }
string query_name() { return name; }
string short() { return capitalize(name); }
int id(string s) { return s == name; }

// ---- Entering the world ----

// Called by the login object once the connection is ours.
void start(string who, string hash, int is_new) {
    if (name) return; // once only
    name = who;
    password = hash;
    if (is_new) {
        room = START_ROOM;
        save_object(save_file());
    } else {
        restore_object(save_file());
        if (hash != password) { // the login hashed the password anew
            password = hash;
            save_object(save_file());
        }
    }
    enter_world();
}

void enter_world() {
    set_living_name(name);
    enable_commands();
    add_action("cmd_look", "look");
    add_action("cmd_look", "l");
    add_action("cmd_say", "say");
    add_action("cmd_say", "'", 2);
    add_action("cmd_emote", "emote");
    add_action("cmd_emote", ":", 2);
    add_action("cmd_tell", "tell");
    add_action("cmd_shout", "shout");
    add_action("cmd_who", "who");
    add_action("cmd_get", "get");
    add_action("cmd_get", "take");
    add_action("cmd_drop", "drop");
    add_action("cmd_put", "put");
    add_action("cmd_inventory", "inventory");
    add_action("cmd_inventory", "i");
    add_action("cmd_examine", "examine");
    add_action("cmd_examine", "x");
    add_action("cmd_help", "help");
    add_action("cmd_client", "client");
    add_action("cmd_quit", "quit");
    if (master()->is_wizard_name(name)) {
        enable_wizard();
        add_action("cmd_ed", "ed");
        add_action("cmd_update", "update");
    }
    write("Type help for the list of commands.\n\n");
    if (!room || catch(move_object(room))) move_object(START_ROOM);
    say(capitalize(name) + " enters the world.\n");
    cmd_look(0);
}

// ---- Moving ----

void move_to(string destination) { move_object(destination); }

void walk(string destination, string direction) {
    say(capitalize(name) + " leaves " + direction + ".\n");
    move_object(destination);
    say(capitalize(name) + " arrives.\n");
    cmd_look(0);
}

// ---- Commands ----

int cmd_look(string arg) {
    if (arg) return cmd_examine(arg);
    write(environment()->describe(this_object()));
    return 1;
}

int cmd_examine(string arg) {
    object ob;
    if (!arg) {
        notify_fail("Examine what?\n");
        return 0;
    }
    ob = present(arg, this_object());
    if (!ob) ob = present(arg, environment());
    if (!ob) {
        write("You see no " + arg + " here.\n");
        return 1;
    }
    if (living(ob))
        write(capitalize(ob->query_name()) + " looks back at you.\n");
    else
        write(ob->query_long());
    return 1;
}

int cmd_say(string arg) {
    if (!arg) {
        notify_fail("Say what?\n");
        return 0;
    }
    write("You say: " + arg + "\n");
    say(capitalize(name) + " says: " + arg + "\n");
    return 1;
}

int cmd_emote(string arg) {
    if (!arg) {
        notify_fail("Emote what?\n");
        return 0;
    }
    write("You emote: " + capitalize(name) + " " + arg + "\n");
    say(capitalize(name) + " " + arg + "\n");
    return 1;
}

int cmd_tell(string arg) {
    string who, text;
    object ob;
    if (!arg || sscanf(arg, "%s %s", who, text) != 2) {
        notify_fail("Tell whom what?\n");
        return 0;
    }
    ob = find_player(lower_case(who));
    if (!ob) {
        write("Nobody called " + capitalize(who) + " is playing.\n");
        return 1;
    }
    tell_object(ob, capitalize(name) + " tells you: " + text + "\n");
    write("You tell " + capitalize(who) + ": " + text + "\n");
    return 1;
}

int cmd_shout(string arg) {
    if (!arg) {
        notify_fail("Shout what?\n");
        return 0;
    }
    shout(capitalize(name) + " shouts: " + arg + "\n");
    write("You shout: " + arg + "\n");
    return 1;
}

int cmd_who(string arg) {
    object *all;
    int i;
    all = users();
    write("Players in the world:\n");
    for (i = 0; i < sizeof(all); i++)
        if (all[i]->query_name())
            write("  " + capitalize(all[i]->query_name()) + "\n");
    return 1;
}

// ---- Things: get, drop, put ----

// What is directly inside `where` (all_inventory gives 0 for nothing).
object *contents(object where) {
    object *all;
    all = all_inventory(where);
    return all ? all : ({ });
}

// The things (nothing living) directly inside `where`.
object *things_in(object where) {
    object *all, *things;
    int i;
    all = contents(where);
    things = ({ });
    for (i = 0; i < sizeof(all); i++)
        if (!living(all[i])) things += ({ all[i] });
    return things;
}

// The things among `candidates` that `what` names: "ball" (the first ball), "red ball",
// "second ball", "two balls", "balls" or "all" (every one); 0 when it names none.
object *choose(string what, object *candidates) {
    mixed *found;
    object *named;
    int count;
    if (!parse_command(what, candidates, "%i", found)) return 0;
    count = found[0];
    named = found[1..sizeof(found) - 1];
    if (count < 0) return -count <= sizeof(named) ? ({ named[-count - 1] }) : 0;
    if (count == 0 || count >= sizeof(named)) return named;
    return named[0..count - 1];
}

// Everything within reach: what lies here and what the player carries.
object *reachable() { return contents(environment()) + contents(this_object()); }

int take(string what, object from, string where) {
    object *chosen;
    int i;
    chosen = choose(what, things_in(from));
    if (!chosen) {
        write("There is no " + what + " " + where + ".\n");
        return 1;
    }
    for (i = 0; i < sizeof(chosen); i++) {
        chosen[i]->move(this_object());
        write("You take " + chosen[i]->short() + ".\n");
        say(capitalize(name) + " takes " + chosen[i]->short() + ".\n");
    }
    return 1;
}

// "get ball", "get second ball from bag", "get all".
int cmd_get(string arg) {
    string what;
    object from;
    if (!arg) {
        notify_fail("Get what?\n");
        return 0;
    }
    if (!parse_command(arg, reachable(), "%s 'from' %o", what, from))
        return take(arg, environment(), "here");
    if (!from->query_container()) {
        write("You cannot take anything out of " + from->short() + ".\n");
        return 1;
    }
    return take(what, from, "in " + from->short());
}

int cmd_drop(string arg) {
    object *chosen;
    int i;
    if (!arg) {
        notify_fail("Drop what?\n");
        return 0;
    }
    chosen = choose(arg, contents(this_object()));
    if (!chosen) {
        write("You carry no " + arg + ".\n");
        return 1;
    }
    for (i = 0; i < sizeof(chosen); i++) {
        chosen[i]->move(environment());
        write("You drop " + chosen[i]->short() + ".\n");
        say(capitalize(name) + " drops " + chosen[i]->short() + ".\n");
    }
    return 1;
}

// "put ball in bag", "put all into bag": carried things into a container within reach.
int cmd_put(string arg) {
    string what;
    object into;
    object *chosen;
    int i;
    if (!arg || !parse_command(arg, reachable(), "%s 'in' / 'into' %o", what, into)) {
        notify_fail("Put what in what?\n");
        return 0;
    }
    if (!into->query_container()) {
        write("You cannot put anything in " + into->short() + ".\n");
        return 1;
    }
    chosen = choose(what, contents(this_object()) - ({ into }));
    if (!chosen) {
        write("You carry no " + what + ".\n");
        return 1;
    }
    for (i = 0; i < sizeof(chosen); i++) {
        chosen[i]->move(into);
        write("You put " + chosen[i]->short() + " in " + into->short() + ".\n");
        say(capitalize(name) + " puts " + chosen[i]->short() + " in " + into->short() + ".\n");
    }
    return 1;
}

int cmd_inventory(string arg) {
    object *carried;
    int i;
    carried = all_inventory(this_object());
    if (!sizeof(carried)) {
        write("You carry nothing.\n");
        return 1;
    }
    write("You carry:\n");
    for (i = 0; i < sizeof(carried); i++) write("  " + carried[i]->short() + "\n");
    return 1;
}

int cmd_help(string arg) {
    write("Commands:\n" +
          "  look (l), examine (x) <thing>     look around, or at something\n" +
          "  north, south, east, west (n s e w) walk\n" +
          "  say <text> (or '<text>)           talk to the room\n" +
          "  emote <action> (or :<action>)     act\n" +
          "  tell <player> <text>              talk to one player anywhere\n" +
          "  shout <text>                      talk to everyone\n" +
          "  who                               who is playing\n" +
          "  get, drop <thing>; inventory (i)  carry things: get ball, get all,\n" +
          "                                    get second ball from bag\n" +
          "  put <thing> in <container>        put ball in bag\n" +
          "  client                            what your client told the world\n" +
          "  quit                              save and leave\n");
    if (wizardp(this_object()))
        write("Wizards:\n" +
              "  ed [file]                         the line editor (h for its help)\n" +
              "  update <room>                     reload a room after editing it\n");
    return 1;
}

// ---- Wizards ----

int query_ed_setup() { return ed_setup; }
int set_ed_setup(int setup) {
    ed_setup = setup;
    save_object(save_file());
    return 1;
}

// A file name as a wizard types it: relative to the wizard's folder unless it starts
// with "/".
string wizard_path(string file) {
    string home;
    home = master()->wizard_home(name);
    return file[0] == '/' ? file : home + "/" + file;
}

// ed [file]: the line editor. The master lets a wizard write only in its own folder and
// in the rooms.
int cmd_ed(string arg) {
    if (arg) ed(wizard_path(arg));
    else ed();
    return 1;
}

// update <room>: reloads an edited room. The players in it wait in the void meanwhile,
// and come back (or go to the square when the new version does not load).
int cmd_update(string arg) {
    string file, err;
    object old, *inside, *players;
    int i;
    if (!arg) {
        notify_fail("Update which room?\n");
        return 0;
    }
    file = wizard_path(arg);
    sscanf(file, "%s.c", file);
    players = ({ });
    old = find_object(file);
    if (old) {
        inside = contents(old);
        for (i = 0; i < sizeof(inside); i++)
            if (interactive(inside[i])) players += ({ inside[i] });
        for (i = 0; i < sizeof(players); i++) players[i]->move_to("/rooms/void");
        destruct(old);
    }
    err = catch(call_other(file, "short"));
    if (err) write("Could not load " + file + ": " + err);
    else write("Updated " + file + ".\n");
    for (i = 0; i < sizeof(players); i++) {
        players[i]->move_to(err ? START_ROOM : file);
        if (players[i] != this_object()) tell_object(players[i], "The world shimmers.\n");
    }
    return 1;
}

// ---- The client's protocols ----

void window_size(int w, int h) {
    width = w;
    height = h;
}

void terminal_type(string name) { terminals = (terminals ? terminals : ({ })) + ({ name }); }

// GMCP: a client's ping is answered; the rest is not used here.
void gmcp(string package, string data) {
    if (package == "Core.Ping") send_gmcp("Core.Ping", "", this_object());
}

int cmd_client(string arg) {
    write("Window: " + (width ? width + " x " + height : "unknown") + "\n");
    write("Terminal: " + (terminals ? implode(terminals, ", ") : "unknown") + "\n");
    write("Connection: " + query_ip_number(this_object()) + "\n");
    return 1;
}

// Leaving: what the player carries stays in the room.
void leave_world() {
    object *carried;
    int i;
    if (environment()) {
        carried = all_inventory(this_object());
        for (i = 0; i < sizeof(carried); i++) carried[i]->move(environment());
        say(capitalize(name) + " leaves the world.\n");
    }
    if (environment()) room = file_name(environment());
    if (password) save_object(save_file());
    destruct(this_object());
}

int cmd_quit(string arg) {
    write("Goodbye, " + capitalize(name) + ".\n");
    leave_world();
    return 1;
}

// The connection broke: leave at the next pass rather than under the closing connection.
void net_dead() { call_out("leave_world", 0); }
