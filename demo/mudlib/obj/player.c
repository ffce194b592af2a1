// A connected player: the commands a player has everywhere.
// The commands are static functions: the driver calls them for the player's own typed
// commands, and no other object can.
// notify_fail is given fixed texts only: its text is expanded by the driver, so a text
// a player typed must never reach it (answers that quote the player are written).
// Saved in /save/players/<name>.o: the name, the password hash, the room left last, what
// the player carries and the editor's settings.
#include <directions.h>

string name, password, room;
mixed *carried; // what the player carried on leaving, as pack() lists it
int ed_setup;
// What the player's client told: its window and the names of its terminal.
static int width, height;
static string *terminals;

#define START_ROOM "/rooms/square"
#define VOID "/rooms/void"
#define HELP_DIR "/help/"

// The verbs of every player, with the functions they call; wizards have three more.
static mapping commands = ([
    "look": "cmd_look", "l": "cmd_look", "examine": "cmd_examine", "x": "cmd_examine",
    "say": "cmd_say", "emote": "cmd_emote", "tell": "cmd_tell", "shout": "cmd_shout",
    "who": "cmd_who", "get": "cmd_get", "take": "cmd_get", "drop": "cmd_drop",
    "put": "cmd_put", "inventory": "cmd_inventory", "i": "cmd_inventory",
    "help": "cmd_help", "client": "cmd_client", "quit": "cmd_quit" ]);
static mapping wizard_commands = ([
    "ed": "cmd_ed", "update": "cmd_update", "shutdown": "cmd_shutdown" ]);

static void enter_world();
void save();
static int cmd_look(string arg);
static int cmd_examine(string arg);
object *choose(string what, object *candidates);
object *reachable();
mixed *pack(object where);
static void unpack(mixed *list, object where);

string save_file() { return "/save/players/" + name; }
string query_name() { return name; }
string short() { return capitalize(name); }
int id(string s) { return s == name; }

// Whether `word` is a command of the game, which no player may take as a name.
int is_command_word(string word) {
    return commands[word] || wizard_commands[word] || DIRECTIONS[word] ||
           member_array(word, values(DIRECTIONS)) >= 0;
}

// ---- Entering the world ----

// Called by the login object once the connection is ours.
void start(string who, string hash, int is_new) {
    if (name || program_of(previous_object()) != "/secure/login") return; // once only
    name = who;
    password = hash;
    if (is_new) {
        room = START_ROOM;
        save();
    } else {
        restore_object(save_file());
        if (hash != password) { // the login hashed the password anew
            password = hash;
            save_object(save_file());
        }
    }
    enter_world();
}

static void add_commands(mapping verbs) {
    string *words;
    int i;
    words = keys(verbs);
    for (i = 0; i < sizeof(words); i++) add_action(verbs[words[i]], words[i]);
}

static void enter_world() {
    string *directions;
    int i;
    set_living_name(name);
    enable_commands();
    add_commands(commands);
    add_action("cmd_say", "'", 2);
    add_action("cmd_emote", ":", 2);
    // A room's exits are actions of the room, newer than these, so tried first.
    directions = keys(DIRECTIONS) + values(DIRECTIONS);
    for (i = 0; i < sizeof(directions); i++) add_action("cmd_no_exit", directions[i]);
    if (master()->is_wizard_name(name)) {
        efun::enable_wizard();
        add_commands(wizard_commands);
    }
    write("Type help for the list of commands.\n\n");
    if (!room || catch(move_object(room))) move_object(START_ROOM);
    unpack(carried, this_object());
    carried = 0;
    say(capitalize(name) + " enters the world.\n");
    cmd_look(0);
}

// The login object gave us a new connection in place of the old one.
void reconnected() {
    write("You take over your character.\n");
    cmd_look(0);
}

// Every command passes here first: leading blanks go, and a verb of letters is read in
// lower case ("  North" walks north); the rest of the line stays as typed. A blank line
// stays blank: an empty answer would tell the driver to stop calling process_input.
string process_input(string line) {
    int start, end;
    while (start < strlen(line) && line[start] == ' ') start++;
    if (start == strlen(line)) return " ";
    line = line[start..strlen(line) - 1];
    if (!sizeof(regexp(({ line }), "^[A-Za-z]"))) return line; // "'Hello" is said as typed
    end = strsrch(line, " ");
    if (end < 0) return lower_case(line);
    return lower_case(line[0..end - 1]) + line[end..strlen(line) - 1];
}

// ---- Moving ----

void move(mixed destination) { move_object(destination); }

void walk(string destination, string direction) {
    say(capitalize(name) + " leaves " + direction + ".\n");
    move_object(destination);
    say(capitalize(name) + " arrives.\n");
    cmd_look(0);
}

static int cmd_no_exit(string arg) {
    write("You can't go that way.\n");
    return 1;
}

// ---- Commands ----

// "look", "look at <thing>", "look <thing>".
static int cmd_look(string arg) {
    if (arg) {
        sscanf(arg, "at %s", arg);
        return cmd_examine(arg);
    }
    write(environment()->describe(this_object()));
    return 1;
}

// A thing within reach ("red ball", "second ball"), a creature or player here, or a detail
// of the room's description.
static int cmd_examine(string arg) {
    object *named;
    object ob;
    string detail;
    if (!arg) {
        notify_fail("Examine what?\n");
        return 0;
    }
    arg = lower_case(arg);
    named = choose(arg, reachable());
    ob = named ? named[0] : present(arg, environment());
    if (ob && living(ob))
        write(ob == this_object() ? "You look fine.\n"
                                  : capitalize(ob->short()) + " looks back at you.\n");
    else if (ob)
        write(ob->query_long());
    else if (detail = environment()->query_detail(arg))
        write(detail);
    else
        write("You see no " + arg + " here.\n");
    return 1;
}

static int cmd_say(string arg) {
    if (!arg || arg == "") {
        notify_fail("Usage: say <text>, or '<text>\n");
        return 0;
    }
    write("You say: " + arg + "\n");
    say(capitalize(name) + " says: " + arg + "\n");
    return 1;
}

// "emote waves": everyone here, the player too, reads "Ann waves".
static int cmd_emote(string arg) {
    if (!arg || arg == "") {
        notify_fail("Usage: emote <action>, or :<action>\n");
        return 0;
    }
    write(capitalize(name) + " " + arg + "\n");
    say(capitalize(name) + " " + arg + "\n");
    return 1;
}

static int cmd_tell(string arg) {
    string who, text;
    object ob;
    if (!arg || sscanf(arg, "%s %s", who, text) != 2) {
        notify_fail("Usage: tell <player> <text>\n");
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

static int cmd_shout(string arg) {
    if (!arg) {
        notify_fail("Usage: shout <text>\n");
        return 0;
    }
    shout(capitalize(name) + " shouts: " + arg + "\n");
    write("You shout: " + arg + "\n");
    return 1;
}

// Wizards see where each player is connected from and how long ago it last typed.
static int cmd_who(string arg) {
    object *all;
    int i, idle;
    all = users();
    write("Players in the world:\n");
    for (i = 0; i < sizeof(all); i++) {
        if (!all[i]->query_name()) continue;
        if (!wizardp(this_object())) {
            write("  " + capitalize(all[i]->query_name()) + "\n");
            continue;
        }
        idle = query_idle(all[i]);
        write(sprintf("  %-12s %-15s idle %d:%02d\n", capitalize(all[i]->query_name()),
                      query_ip_number(all[i]), idle / 60, idle % 60));
    }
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

static int take(string what, object from, string where) {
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
static int cmd_get(string arg) {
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

static int cmd_drop(string arg) {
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
static int cmd_put(string arg) {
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

static int cmd_inventory(string arg) {
    object *things;
    int i;
    things = contents(this_object());
    if (!sizeof(things)) {
        write("You carry nothing.\n");
        return 1;
    }
    write("You carry:\n");
    for (i = 0; i < sizeof(things); i++) write("  " + things[i]->short() + "\n");
    return 1;
}

// "help" lists the commands; "help <topic>" shows the file of that name in /help/. A
// command is its own topic, under the name of its function: "help l" is "help look".
static int cmd_help(string topic) {
    string text, verb_function;
    if (!topic) {
        write(read_file(HELP_DIR + "commands"));
        if (wizardp(this_object())) write(read_file(HELP_DIR + "wizards"));
        return 1;
    }
    topic = lower_case(topic);
    verb_function = commands[topic] ? commands[topic] : wizard_commands[topic];
    if (verb_function) topic = verb_function[4..strlen(verb_function) - 1]; // after "cmd_"
    // A topic is one word: "help ../secure/master.c" names no file.
    text = sizeof(regexp(({ topic }), "^[a-z]+$")) ? read_file(HELP_DIR + topic) : 0;
    write(text ? text : "There is no help on " + topic + ".\n");
    return 1;
}

// ---- Saving and leaving ----

// What `where` holds, as the save file keeps it: for every thing the file it was made
// from, what it tells of itself (query_save_data: a ball's colour) and, packed the same
// way, what it holds. Living things are left out.
mixed *pack(object where) {
    object *things;
    mixed *list;
    int i;
    things = things_in(where);
    list = ({ });
    for (i = 0; i < sizeof(things); i++)
        list += ({ ({ program_of(things[i]), things[i]->query_save_data(), pack(things[i]) }) });
    return list;
}

// Makes the things of a packed list anew inside `where`, in their old order (each move
// puts a thing first). A thing whose file no longer loads is left out.
static void unpack(mixed *list, object where) {
    object thing;
    int i;
    for (i = sizeof(list) - 1; i >= 0; i--) {
        if (catch(thing = clone_object(list[i][0]))) continue;
        thing->restore_save_data(list[i][1]);
        thing->move(where);
        unpack(list[i][2], thing);
    }
}

// Destructs what `where` holds, the innermost things first: a thing destructed with
// something inside would drop it into its own environment.
static void remove_things(object where) {
    object *things;
    int i;
    things = things_in(where);
    for (i = 0; i < sizeof(things); i++) {
        remove_things(things[i]);
        destruct(things[i]);
    }
}

// Saves the player with the room it stands in and what it carries.
void save() {
    if (!password) return; // not started
    if (environment()) room = file_name(environment());
    carried = pack(this_object());
    save_object(save_file());
    carried = 0;
}

// The master stops the world: the player is saved, and its session logged as ended.
void save_at_stop(string why) {
    if (previous_object() != master()) return;
    save();
    master()->log_login("logout " + name + " (" + why + ")");
}

// Leaving: the player is saved, and what it carries leaves the world with it.
static void leave_world() {
    save();
    remove_things(this_object());
    if (environment()) say(capitalize(name) + " leaves the world.\n");
    master()->log_login("logout " + name);
    destruct(this_object());
}

static int cmd_quit(string arg) {
    write("Goodbye, " + capitalize(name) + ".\n");
    leave_world();
    return 1;
}

// The connection broke: leave at the next pass rather than under the closing connection.
void net_dead() { call_out("leave_world", 0); }

// ---- Wizards ----

int query_ed_setup() { return ed_setup; }
int set_ed_setup(int setup) {
    ed_setup = setup;
    save();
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
static int cmd_ed(string arg) {
    if (arg) ed(wizard_path(arg));
    else ed();
    return 1;
}

// A clone of the new version of `file` in place of `old`, which goes: it gets the old
// one's save data and contents, and its place.
static void replace_clone(object old, string file) {
    object new, *inside;
    int i;
    new = clone_object(file);
    new->restore_save_data(old->query_save_data());
    inside = contents(old);
    for (i = 0; i < sizeof(inside); i++) inside[i]->move(new);
    if (environment(old)) new->move(environment(old));
    destruct(old);
}

// update <file>: loads a file anew after it was edited. Whatever lives in a reloaded
// room (players and the cat) waits in the void meanwhile and comes back to the new
// version, or goes to the square when it does not load; the room's things are made anew
// by its reset. The clones of a reloaded thing are replaced by clones of the new
// version. Players keep the version they were made from until they next log in.
static int cmd_update(string arg) {
    string file, err, waiting_room;
    object old, *livings, *clones;
    int i;
    if (!arg) {
        notify_fail("Usage: update <file>\n");
        return 0;
    }
    file = wizard_path(arg);
    sscanf(file, "%s.c", file);
    if (file[0..7] == "/secure/") {
        write("The files of /secure/ are read at start-up only.\n");
        return 1;
    }
    waiting_room = file == VOID ? START_ROOM : VOID;
    old = find_object(file);
    clones = file == "/obj/player" ? 0 : children(file);
    clones = clones ? clones - ({ old }) : ({ });
    livings = ({ });
    if (old) {
        livings = contents(old) - things_in(old);
        for (i = 0; i < sizeof(livings); i++) livings[i]->move(waiting_room);
        destruct(old);
    }
    err = catch(call_other(file, "??")); // loads it; no function can be called "??"
    if (err)
        write("Could not load " + file + ": " + err[1..strlen(err) - 1] + // after "*"
              "Compile errors are in /log/errors.\n");
    else write("Updated " + file + ".\n");
    for (i = 0; i < sizeof(livings); i++) {
        catch(livings[i]->move(err ? START_ROOM : file)); // the void when the square fails
        if (livings[i] != this_object()) tell_object(livings[i], "The world shimmers.\n");
    }
    for (i = 0; !err && i < sizeof(clones); i++) replace_clone(clones[i], file);
    return 1;
}

// shutdown [minutes]: the master announces it, and saves every player before it stops
// the world.
static int cmd_shutdown(string arg) {
    int minutes;
    if (arg && sscanf(arg, "%d", minutes) != 1 || minutes < 0) {
        notify_fail("Usage: shutdown [minutes]\n");
        return 0;
    }
    master()->start_shutdown(minutes);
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

static int cmd_client(string arg) {
    write("Window: " + (width ? width + " x " + height : "unknown") + "\n");
    write("Terminal: " + (terminals ? implode(terminals, ", ") : "unknown") + "\n");
    write("Connection: " + query_ip_number(this_object()) + "\n");
    return 1;
}
