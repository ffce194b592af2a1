// Logging in: asks a name and a password, checks them against the player's save file
// (or makes a new player), then hands the connection over to a player object, or to the
// player already playing that character. The answers come through input_to, which calls
// the static functions below: no other object can call them.
#include <login.h>

string name, password; // read from the save file; nothing else of it is used here
static string wanted;  // a new password, until it is typed a second time
static int failures;   // wrong passwords on this connection
static int wait_until; // a connection from a blocked address is not asked before this

#define SAVE_DIR "/save/players/"

static void ask(string question, string handler, int no_echo);
static void start_player(int is_new);
static void take_over(object player);

string address() { return query_ip_number(this_object()); }
static void log_event(string what) { master()->log_login(what + " " + name + " from " + address()); }

void logon() {
    int wait;
    write("\nWelcome to " + MUD_NAME + ", a small demo world.\n\n");
    wait = master()->login_delay(address());
    if (wait <= 0) {
        ask("What is your name? ", "get_name", 0);
        return;
    }
    // Early answers are refused by get_name; the question comes when the wait is over.
    wait_until = time() + wait;
    write("Too many wrong passwords came from your address. Please wait " + wait +
          " seconds.\n");
    input_to("get_name");
    call_out("ask", wait, "What is your name? ", 0, 0);
}

// Every question goes through here: a connection that leaves one unanswered for
// LOGIN_TIMEOUT seconds is closed. Without a handler the answer is already awaited.
static void ask(string question, string handler, int no_echo) {
    write(question);
    if (handler) input_to(handler, no_echo);
    remove_call_out("time_out");
    call_out("time_out", LOGIN_TIMEOUT);
}

static void time_out() {
    write("\nTimed out: no answer for " + LOGIN_TIMEOUT + " seconds.\n");
    destruct(this_object());
}

// A name is 3 to 12 letters and no word of the game's commands ("look", "north").
string name_problem(string s) {
    if (!sizeof(regexp(({ s }), "^[a-z][a-z][a-z]+$")) || strlen(s) > 12)
        return "A name is 3 to 12 letters.";
    if ("/obj/player"->is_command_word(s)) return capitalize(s) + " is a command, not a name.";
    return 0;
}

static void get_name(string s) {
    string problem;
    if (time() < wait_until) {
        write("Please wait.\n");
        input_to("get_name");
        return;
    }
    s = lower_case(s);
    problem = name_problem(s);
    if (problem) {
        ask(problem + " What is your name? ", "get_name", 0);
        return;
    }
    name = s;
    password = 0;
    if (restore_object(SAVE_DIR + name) && password) {
        ask("Password: ", "check_password", 1);
        return;
    }
    ask("Welcome, newcomer. Choose a password: ", "new_password", 1);
}

static void check_password(string s) {
    object playing;
    write("\n");
    if (crypt(s, password) != password) {
        log_event("wrong password for");
        if (++failures < LOGIN_TRIES) {
            ask("Wrong password. Password: ", "check_password", 1);
            return;
        }
        write("Wrong password. Goodbye.\n");
        master()->block_address(address());
        destruct(this_object());
        return;
    }
    // A hash of the old kind (DES, two characters of salt) is replaced by a yescrypt one.
    if (password[0] != '$') password = crypt(s, "$y$");
    playing = find_player(name);
    if (playing) take_over(playing);
    else start_player(0);
}

static void new_password(string s) {
    write("\n");
    if (strlen(s) < 4) {
        ask("At least 4 characters, please. Choose a password: ", "new_password", 1);
        return;
    }
    wanted = s;
    ask("Again, to be sure: ", "confirm_password", 1);
}

static void confirm_password(string s) {
    write("\n");
    if (s != wanted) {
        wanted = 0;
        ask("The two did not match. Choose a password: ", "new_password", 1);
        return;
    }
    wanted = 0;
    password = crypt(s, "$y$"); // yescrypt, with a fresh salt
    start_player(1);
}

// The connection moves to a new player object; this login object is done.
static void start_player(int is_new) {
    object player;
    log_event(is_new ? "new" : "login");
    player = clone_object("/obj/player");
    exec(player, this_object());
    player->start(name, password, is_new);
    destruct(this_object());
}

// The character is playing already: this connection takes it over. The old connection
// is told, moved to an empty login object and closed with it; the player object goes on
// where it was, with the new connection.
static void take_over(object player) {
    object old_connection;
    log_event("reconnect");
    tell_object(player, "Your character has been taken over by a new connection.\n");
    old_connection = clone_object("/secure/login");
    exec(old_connection, player);
    exec(player, this_object());
    destruct(old_connection);
    player->reconnected();
    destruct(this_object());
}
