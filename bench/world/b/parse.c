// parse_command against its floor: 100,000 parses of "get second red ball from bag" with
// %i over a room of 20 things (each giving ids, plurals and adjectives), and 6,000,000
// call_others to a function returning a constant array, timed in the same run. Each parse
// must ask 60 lists (three of each thing), so it cannot cost less than 60 such calls.
// The result: what one parse costs, counted in those calls. Both run in ten rounds
// and the fastest round of each counts (less the fastest round of its empty loop), so
// that other work on the machine is charged to neither side.
#define ROUNDS 10
#define PARSES 10000  // a round
#define CALLS 600000  // a round

object *room;

void parse_loop() {
    int i;
    mixed items, bag;
    for (i = 0; i < PARSES; i++)
        parse_command("get second red ball from bag", room, "'get' %i 'from' %o", items, bag);
    if (sizeof(items) != 4 || items[0] != -2 || !bag) error("the parse went wrong\n");
}

void call_loop() {
    int i;
    object o;
    o = room[0];
    for (i = 0; i < CALLS; i++) o->ids();
}

void empty_loop(int n) {
    int i;
    for (i = 0; i < n; i++) ;
}

int best(int a, int b) { return a < b ? a : b; }

string run() {
    string *kinds, *colors;
    int i, parses, calls, parse_loops, call_loops;
    kinds = ({ "ball", "ball", "ball", "ball", "ball", "ball", "bag", "box", "stone", "stick",
               "coin", "key", "cup", "book", "lamp", "rope", "apple", "pebble", "shell", "ring" });
    colors = ({ "blue", "red", "green", "red", "yellow", "red", "brown", "grey", "grey", "brown",
                "gold", "iron", "white", "black", "brass", "long", "green", "white", "pink", "gold" });
    room = allocate(sizeof(kinds));
    for (i = 0; i < sizeof(kinds); i++) {
        room[i] = clone_object("/b/thing");
        room[i]->setup(kinds[i], colors[i]);
    }
    parses = calls = parse_loops = call_loops = 0x7fffffff;
    for (i = 0; i < ROUNDS; i++) {
        parses = best(parses, time_expression(parse_loop()));
        parse_loops = best(parse_loops, time_expression(empty_loop(PARSES)));
        calls = best(calls, time_expression(call_loop()));
        call_loops = best(call_loops, time_expression(empty_loop(CALLS)));
    }
    return sprintf("%.1fcalls/parse", to_float(parses - parse_loops) / PARSES /
                   (to_float(calls - call_loops) / CALLS));
}
