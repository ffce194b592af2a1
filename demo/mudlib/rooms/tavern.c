// The tavern: warm, noisy and lit.
#pragma save_binary
inherit "/std/room";

void setup() {
    set_short("The Copper Kettle tavern");
    set_long("A low room with a fire in the hearth and benches along the walls. The " +
             "square is west of here.");
    // The sole exit, matching the square's east exit.
    add_exit("west", "/rooms/square");
    add_detail(({ "fire", "hearth" }), "Logs of beech crackle in a wide stone hearth.");
    add_detail(({ "benches", "bench" }), "Long wooden benches, polished by years of sitting.");
}

void reset() {
    // A lantern is brought in only when none is here, so a taken one is replaced and they never
    // pile up.
    if (!present("lantern", this_object())) move_object_here("/obj/lantern");
}
