// A quiet garden behind the well.
#pragma save_binary
inherit "/std/room";

void setup() {
    set_short("A walled garden");
    set_long("Rows of herbs grow between low stone walls. Bees hum among the thyme. " +
             "The square is east of here.");
    // Pairs with the square's west exit, so players can walk between the two rooms both ways.
    add_exit("east", "/rooms/square");
    add_detail(({ "herbs", "thyme", "rows" }), "Thyme, sage and mint, in neat rows that " +
               "somebody weeds every morning.");
    add_detail(({ "bees" }), "Fat bumblebees, too busy to mind you.");
    add_detail(({ "walls", "wall" }), "Knee-high walls of flat stones laid without mortar.");
}

void reset() {
    // A cat is brought in only when none is here, so repeated resets never stack up cats.
    if (!present("cat", this_object())) move_object_here("/obj/cat");
}
