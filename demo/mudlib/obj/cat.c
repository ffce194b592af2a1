// A grey cat that wanders from room to room: a creature living on its heart beat.
#define CHANCE_TO_WANDER 12 // one heart beat in this many

void create() {
    enable_commands();
    set_heart_beat(1);
}

string short() { return "a grey cat"; }
string query_long() { return "A lean grey cat with one torn ear. It ignores you.\n"; }
int id(string s) { return s == "cat"; }
string query_name() { return "cat"; }
void move(mixed destination) { move_object(destination); }

// Every few heart beats the cat strolls through a random exit of its room.
void heart_beat() {
    mapping exits;
    string *directions, direction;
    object here;
    here = environment();
    if (!here || random(CHANCE_TO_WANDER)) return;
    exits = here->query_exits();
    if (!exits || !sizeof(exits)) return;
    directions = keys(exits);
    direction = directions[random(sizeof(directions))];
    tell_room(here, "The cat pads off " + direction + ".\n", ({ this_object() }));
    move_object(exits[direction]);
    tell_room(environment(), "A grey cat strolls in.\n", ({ this_object() }));
}

// Cats purr at whoever talks to them.
void catch_tell(string text) {
    if (random(4) == 0) tell_room(environment(), "The cat purrs.\n", ({ this_object() }));
}
