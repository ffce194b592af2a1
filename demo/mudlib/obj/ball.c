// A rubber ball for the players to pass around; red unless it is given another colour.
inherit "/std/item";

string color;

void set_color(string c) {
    color = c;
    set_short("a " + color + " ball");
    set_long("A small " + color + " rubber ball. It bounces well.\n");
    set_adjectives(({ color, "rubber" }));
}

void setup() {
    set_name("ball");
    set_color("red");
}

mixed query_save_data() { return color; }
void restore_save_data(mixed data) { set_color(data); }
