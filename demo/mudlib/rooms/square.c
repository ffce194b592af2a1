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
    call_out("strike", 60);
}

// The clock on the well tower strikes every minute; a call-out keeps it going.
void strike() {
    tell_room(this_object(), "The clock on the well tower strikes: it is " +
              ctime(time())[11..15] + ".\n");
    call_out("strike", 60);
}

void reset() {
    if (!present("ball", this_object())) move_object_here("/obj/ball");
}
