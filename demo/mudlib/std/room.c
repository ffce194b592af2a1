// What every room of the demo world inherits: a short and a long description, details
// of it that a player can look at, exits to other rooms, and the verbs that walk
// through them.
#pragma save_binary
#include <directions.h>

string short_desc, long_desc;
mapping exits;
mapping details; // a word of the description: what a look at it shows

// A room sets its descriptions and exits here, and puts back what belongs in it at reset.
void setup() { }
void reset() { }

void create() {
    short_desc = "A room";
    long_desc = "An empty room.";
    exits = ([ ]);
    details = ([ ]);
    setup();
    reset();
}

void set_short(string s) { short_desc = s; }
// One paragraph without line breaks: describe() wraps it.
void set_long(string s) { long_desc = s; }
void add_exit(string direction, string room) { exits[direction] = room; }
string short() { return short_desc; }

// "look at well", "examine thyme": each of `words` names the detail.
void add_detail(string *words, string text) {
    int i;
    for (i = 0; i < sizeof(words); i++) details[words[i]] = text;
}
string query_detail(string word) { return details[word] ? break_string(details[word], 74) + "\n" : 0; }

// Brings a new copy of an object into this room (objects can only move themselves).
void move_object_here(string file) { clone_object(file)->move(this_object()); }
mapping query_exits() { return exits; }

// The one-letter abbreviation of a usual direction, or 0.
string abbreviation(string direction) { return DIRECTIONS[direction]; }

string full_direction(string verb) {
    string *directions;
    int i;
    if (exits[verb]) return verb;
    directions = keys(exits);
    for (i = 0; i < sizeof(directions); i++)
        if (abbreviation(directions[i]) == verb) return directions[i];
    return 0;
}

// Whoever arrives can walk through every exit.
void init() {
    string *directions;
    int i;
    directions = keys(exits);
    for (i = 0; i < sizeof(directions); i++) {
        add_action("go", directions[i]);
        if (abbreviation(directions[i])) add_action("go", abbreviation(directions[i]));
    }
}

int go(string arg) {
    string direction;
    direction = full_direction(query_verb());
    if (!direction) return 0;
    this_player()->walk(exits[direction], direction);
    return 1;
}

// The text a player sees on looking around; the viewer is left out of the list.
string describe(object viewer) {
    string text, *directions;
    object *here;
    int i;
    // Wrapped to 75 columns: break_string lets the first line run one column past the
    // width it is given.
    text = short_desc + "\n" + break_string(long_desc, 74) + "\n";
    directions = keys(exits);
    if (sizeof(directions) == 0)
        text += "There are no obvious exits.\n";
    else if (sizeof(directions) == 1)
        text += "The only obvious exit is " + directions[0] + ".\n";
    else
        text += "Obvious exits: " + implode(sort_array(directions, 1), ", ") + ".\n";
    here = all_inventory(this_object());
    for (i = 0; i < sizeof(here); i++)
        if (here[i] != viewer && here[i]->short())
            text += capitalize(here[i]->short()) + ".\n";
    return text;
}
