// Where players wait while the room they were in is being reloaded.
#pragma save_binary
inherit "/std/room";

void setup() {
    set_short("The void");
    set_long("Grey nothing in every direction. You will not be here for long; if you " +
             "are, out leads back to the square.");
    add_exit("out", "/rooms/square");
}
