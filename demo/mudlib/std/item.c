// What every portable thing inherits: names it answers to, a description, and moving.
#pragma save_binary
string name, short_desc, long_desc;
string *adjectives;

void setup() { }

void create() {
    name = "thing";
    adjectives = ({ });
    short_desc = "a thing";
    long_desc = "Nothing special.\n";
    setup();
}

void set_name(string s) { name = s; }
void set_adjectives(string *words) { adjectives = words; }
void set_short(string s) { short_desc = s; }
void set_long(string s) { long_desc = s; }
string short() { return short_desc; }
string query_long() { return long_desc; }
int id(string s) { return s == name; }

// What parse_command knows the thing by ("get red ball"); the plural ("get balls") is
// made from the name.
string *parse_command_id_list() { return ({ name }); }
string *parse_command_adjectiv_id_list() { return adjectives; }

// Whether things can be put in it.
int query_container() { return 0; }

// What a player's save file keeps of the thing besides its file and contents, and how the
// thing takes it back when it is made anew (a ball keeps its colour). Also used when
// update replaces the thing by one of a new version.
mixed query_save_data() { return 0; }
void restore_save_data(mixed data) { }

// Only an object can move itself; others ask it to.
void move(mixed destination) { move_object(destination); }
