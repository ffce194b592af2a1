// What every portable thing inherits: names it answers to, a description, and moving.
string name, short_desc, long_desc;

void setup() { }

void create() {
    name = "thing";
    short_desc = "a thing";
    long_desc = "Nothing special.\n";
    setup();
}

void set_name(string s) { name = s; }
void set_short(string s) { short_desc = s; }
void set_long(string s) { long_desc = s; }
string short() { return short_desc; }
string query_long() { return long_desc; }
int id(string s) { return s == name; }

// Only an object can move itself; others ask it to.
void move(mixed destination) { move_object(destination); }
