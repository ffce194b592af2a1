// A red ball for the players to pass around.
inherit "/std/item";

void setup() {
    set_name("ball");
    set_short("a red ball");
    set_long("A small red rubber ball. It bounces well.\n");
}
