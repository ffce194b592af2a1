// A connected player: the commands a player has everywhere.
// notify_fail is given fixed texts only: its text is expanded by the driver, so a text
// a player typed must never reach it (answers that quote the player are written).
// Saved in /save/players/<name>.o: the name, the password hash and the room left last.
string name, password, room;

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
    add_action("cmd_inventory", "inventory");
    add_action("cmd_inventory", "i");
    add_action("cmd_examine", "examine");
    add_action("cmd_examine", "x");
    add_action("cmd_help", "help");
    add_action("cmd_quit", "quit");
    write("Type help for the list of commands.\n\n");
    if (!room || catch(move_object(room))) move_object(START_ROOM);
    say(capitalize(name) + " enters the world.\n");
    cmd_look(0);
}

// ---- Moving ----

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

int cmd_get(string arg) {
    object ob;
    if (!arg) {
        notify_fail("Get what?\n");
        return 0;
    }
    ob = present(arg, environment());
    if (!ob || living(ob)) {
        write("There is no " + arg + " here to take.\n");
        return 1;
    }
    ob->move(this_object());
    write("You take " + ob->short() + ".\n");
    say(capitalize(name) + " takes " + ob->short() + ".\n");
    return 1;
}

int cmd_drop(string arg) {
    object ob;
    if (!arg) {
        notify_fail("Drop what?\n");
        return 0;
    }
    ob = present(arg, this_object());
    if (!ob) {
        write("You carry no " + arg + ".\n");
        return 1;
    }
    ob->move(environment());
    write("You drop " + ob->short() + ".\n");
    say(capitalize(name) + " drops " + ob->short() + ".\n");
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
          "  get, drop <thing>; inventory (i)  carry things\n" +
          "  quit                              save and leave\n");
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
