// A leather bag: things can be put in it and taken out of it again.
inherit "/std/item";

void setup() {
    set_name("bag");
    set_short("a leather bag");
    set_long("A soft leather bag with a drawstring.\n");
    set_adjectives(({ "leather" }));
}

int query_container() { return 1; }

string query_long() {
    object *inside;
    string text;
    int i;
    inside = all_inventory(this_object());
    if (!sizeof(inside)) return ::query_long() + "It is empty.\n";
    text = ::query_long() + "It holds:\n";
    for (i = 0; i < sizeof(inside); i++) text += "  " + inside[i]->short() + "\n";
    return text;
}
