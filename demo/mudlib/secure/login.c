// Logging in: asks a name and a password, checks them against the player's save file
// (or makes a new player), then hands the connection over to a player object.
string name, password; // read from the save file; nothing else of it is used here
static string wanted;  // a new password, until it is typed a second time

#define SAVE_DIR "/save/players/"

void start_player(int is_new);

void logon() {
    write("\nWelcome to Orvik, a small demo world.\n\n");
    write("What is your name? ");
    input_to("get_name");
}

int valid_name(string s) {
    int i;
    if (strlen(s) < 2 || strlen(s) > 12) return 0;
    for (i = 0; i < strlen(s); i++)
        if (s[i] < 'a' || s[i] > 'z') return 0;
    return 1;
}

void get_name(string s) {
    s = lower_case(s);
    if (!valid_name(s)) {
        write("A name is 2 to 12 letters. What is your name? ");
        input_to("get_name");
        return;
    }
    if (find_player(s)) {
        write(capitalize(s) + " is already playing. What is your name? ");
        input_to("get_name");
        return;
    }
    name = s;
    password = 0;
    if (restore_object(SAVE_DIR + name) && password) {
        write("Password: ");
        input_to("check_password", 1);
        return;
    }
    write("Welcome, newcomer. Choose a password: ");
    input_to("new_password", 1);
}

void check_password(string s) {
    write("\n");
    if (crypt(s, password) != password) {
        write("Wrong password.\n");
        destruct(this_object());
        return;
    }
    // A hash of the old kind (DES, two characters of salt) is replaced by a yescrypt one.
    if (password[0] != '$') password = crypt(s, "$y$");
    start_player(0);
}

void new_password(string s) {
    write("\n");
    if (strlen(s) < 4) {
        write("At least 4 characters, please. Choose a password: ");
        input_to("new_password", 1);
        return;
    }
    wanted = s;
    write("Again, to be sure: ");
    input_to("confirm_password", 1);
}

void confirm_password(string s) {
    write("\n");
    if (s != wanted) {
        wanted = 0;
        write("The two did not match. Choose a password: ");
        input_to("new_password", 1);
        return;
    }
    wanted = 0;
    password = crypt(s, "$y$"); // yescrypt, with a fresh salt
    start_player(1);
}

// The connection moves to a new player object; this login object is done.
void start_player(int is_new) {
    object player;
    player = clone_object("/obj/player");
    exec(player, this_object());
    player->start(name, password, is_new);
    destruct(this_object());
}
