// The village square, where every player starts.
inherit "/std/room";

void setup() {
    set_short("The village square");
    set_long("You stand on the cobbled square of a small village. A well stands in the\n" +
             "middle; a road leads north to the gate, a tavern lies to the east and a\n" +
             "garden to the west.\n");
    add_exit("north", "/rooms/gate");
    add_exit("east", "/rooms/tavern");
    add_exit("west", "/rooms/garden");
}

void reset() {
    if (!present("ball", this_object())) clone_object("/obj/ball")->move(this_object());
}
