// The village square, where every player starts.
#pragma save_binary
inherit "/std/room";

void setup() {
    set_short("The village square");
    set_long("You stand on the cobbled square of a small village. A well stands in the " +
             "middle; a road leads north to the gate, a tavern lies to the east and a " +
             "garden to the west.");
    add_exit("north", "/rooms/gate");
    add_exit("east", "/rooms/tavern");
    add_exit("west", "/rooms/garden");
    add_detail(({ "well" }), "An old well of grey stone with a bucket on a rope. A small " +
               "clock tower rises over it.");
    add_detail(({ "tower", "clock" }), "A narrow tower with a clock face on each side; " +
               "the clock strikes every minute.");
    add_detail(({ "cobbles", "cobblestones" }), "Round stones, worn smooth by many feet.");
    call_out("strike", 60);
}

// The clock on the well tower strikes every minute; a call-out keeps it going.
void strike() {
    tell_room(this_object(), "The clock on the well tower strikes: it is " +
              ctime(time())[11..15] + ".\n");
    call_out("strike", 60);
}

// A ball on the cobbles, and a bag with two more balls in it.
void reset() {
    object bag, ball;
    string *colors;
    int i;
    if (!present("ball", this_object())) move_object_here("/obj/ball");
    if (present("bag", this_object())) return;
    bag = clone_object("/obj/bag");
    bag->move(this_object());
    colors = ({ "green", "yellow" });
    for (i = 0; i < sizeof(colors); i++) {
        ball = clone_object("/obj/ball");
        ball->set_color(colors[i]);
        ball->move(bag);
    }
}
