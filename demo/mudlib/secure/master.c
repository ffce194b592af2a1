// The demo world's master object: the driver asks it for a login object for every new
// connection, and for permission whenever a file is read or written, an object loaded,
// hidden or shadowed, or an efun bypassed. The world asks it too: it keeps the logins'
// log and the addresses that must wait, knows the wizards, and stops the world.
#include <login.h>

int is_wizard(object ob);
static void count_down(int minutes, string by);

// ---- User ids and statistics ----

string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string name) { return "Root"; }
// Statistics owners: nobody in this small world.
mixed domain_file(string name) { return 0; }
mixed author_file(string name) { return 0; }

// ---- Start-up and connections ----

// The rooms are loaded at start-up so that the first player finds them ready, and the
// "who is on" service opens its port.
mixed epilog(int eflag) {
    return ({ "rooms/square", "rooms/tavern", "rooms/garden", "rooms/gate", "rooms/void",
              "daemon/who" });
}
void preload(string file) { call_other(file, "__preload"); }

object connect() { return clone_object("/secure/login"); }

// The server status that MUD listing crawlers ask for (MSSP).
mapping mssp() {
    return ([ "NAME": MUD_NAME, "PLAYERS": sizeof(users()), "UPTIME": time() - uptime(),
              "CODEBASE": "Orvik", "LANGUAGE": "English", "GAMESYSTEM": "None",
              "SSL": 4443, "MCCP": 1, "GMCP": 1, "UTF-8": 1 ]);
}

// ---- Permissions ----

// A path as the driver will use it: runs of "/" count as one, without the leading one.
string normal_path(string path) {
    while (strsrch(path, "//") >= 0) path = replace_string(path, "//", "/");
    return strlen(path) && path[0] == '/' ? path[1..strlen(path) - 1] : path;
}

int is_player_save(string path) { return normal_path(path)[0..12] == "save/players/"; }

// Player save files hold password hashes: only logins and players may read them, and
// never through the editor.
int valid_read(string path, object who, string efun) {
    if (!is_player_save(path)) return 1;
    if (efun == "ed_start") return 0;
    return program_of(who) == "/secure/login" || program_of(who) == "/obj/player";
}

// Players write their own save files; the master writes the logs and makes the
// wizards' folders; a wizard writes in its own folder and in the rooms.
int valid_write(string path, object who, string efun) {
    string p, home;
    if (is_player_save(path)) return program_of(who) == "/obj/player";
    p = normal_path(path);
    if (who == this_object()) return p[0..3] == "log/" || p[0..1] == "w/";
    if (!is_wizard(who)) return 0;
    home = "w/" + who->query_name() + "/";
    return p[0..strlen(home) - 1] == home || p[0..5] == "rooms/";
}

// ---- Wizards ----

// Whether a player is a wizard: its name is a line of /secure/wizards.
int is_wizard_name(string name) {
    string text;
    text = read_file("/secure/wizards");
    return text && member_array(name, explode(text, "\n")) >= 0;
}

// Whether `ob` is a wizard's player, holding its connection. No other program can have
// the wizard flag (valid_override), and a player takes it only for a name that
// is_wizard_name knows.
int is_wizard(object ob) {
    return ob && program_of(ob) == "/obj/player" && wizardp(ob) && interactive(ob);
}

// A wizard's folder, made when missing.
string wizard_home(string name) {
    string home;
    home = "/w/" + name;
    if (file_size(home) != -2) mkdir(home);
    return home;
}

// The editor's questions. Names without a leading "/" are in the wizard's folder; the
// buffer of a wizard who drops out goes to dead.ed there; the settings live in the
// player's save file.
string editing_wizard() { return this_player() ? this_player()->query_name() : 0; }
string make_path_absolute(string name) {
    return editing_wizard() ? "/w/" + editing_wizard() + "/" + name : 0;
}
string get_save_file_name(string name) {
    return editing_wizard() ? "/w/" + editing_wizard() + "/dead.ed" : 0;
}
int retrieve_ed_setup(object who) { return who->query_ed_setup(); }
int save_ed_setup(object who, int setup) { return who->set_ed_setup(setup); }

int valid_object(object ob) { return 1; }
int valid_seteuid(object ob, string euid) { return 0; }
int valid_hide(object ob) { return 0; }
int valid_shadow(object ob) { return 0; }
// Only the "who is on" service has sockets.
int valid_socket(object ob, string operation, mixed *info) { return program_of(ob) == "/daemon/who"; }
int valid_save_binary(string name) { return 1; }
// Only the simulated efuns may reach the efuns they guard, and the player program the
// one that makes it a wizard.
int valid_override(string file, string name) {
    return file == "/secure/simul_efun" || file == "/obj/player" && name == "enable_wizard";
}

// ---- Command parsing ----

// The word that means everything to parse_command ("get all"); things give their own
// names (std/item.c).
string parse_command_all_word() { return "all"; }

// ---- Logs ----

// Compile errors; run-time errors go to the debug log.
void log_error(string file, string text) { write_file("/log/errors", text); }

// A dated line in /log/logins for every login, logout, new character and wrong password,
// written for the login object and the players.
void log_login(string text) {
    string caller;
    caller = program_of(previous_object());
    if (caller == "/secure/login" || caller == "/obj/player")
        write_file("/log/logins", ctime(time()) + " " + text + "\n");
}

// ---- Wrong passwords ----

// Addresses that gave too many wrong passwords: the time before which a new connection
// from there is not asked its name.
mapping blocked = ([ ]);

void block_address(string address) {
    if (program_of(previous_object()) == "/secure/login") blocked[address] = time() + LOGIN_DELAY;
}

// Seconds a new connection from `address` must wait; 0 when it need not.
int login_delay(string address) {
    int wait;
    wait = blocked[address] - time();
    if (wait > 0) return wait;
    map_delete(blocked, address);
    return 0;
}

// ---- Stopping the world ----

void tell_every_user(string text) {
    object *all;
    int i;
    all = users();
    for (i = 0; i < sizeof(all); i++) tell_object(all[i], text);
}

// Every player is saved with what it carries, and every connection warned. One player's
// error does not keep the others from being saved.
void save_every_player(string why) {
    object *all;
    int i;
    all = users();
    for (i = 0; i < sizeof(all); i++)
        if (program_of(all[i]) == "/obj/player") catch(all[i]->save_at_stop(why));
    tell_every_user("The world stops (" + why + "). Every player has been saved.\n");
}

// shutdown [minutes], a wizard's command: announced every minute, then every player is
// saved and the driver stops. A new shutdown replaces one under way.
void start_shutdown(int minutes) {
    object wizard;
    string by;
    wizard = previous_object();
    if (!is_wizard(wizard) || wizard != this_player()) return;
    by = wizard->query_name();
    remove_call_out("count_down");
    count_down(minutes, by);
}

static void count_down(int minutes, string by) {
    if (minutes <= 0) {
        save_every_player("shutdown by " + capitalize(by));
        shutdown(0);
        return;
    }
    tell_every_user("The world will stop in " + minutes + (minutes == 1 ? " minute" : " minutes") +
                    " (shutdown by " + capitalize(by) + ").\n");
    call_out("count_down", 60, minutes - 1, by);
}

// A fatal signal or an internal error: the driver exits once this returns.
void crash(string reason, mixed giver, mixed current) { save_every_player(reason); }
