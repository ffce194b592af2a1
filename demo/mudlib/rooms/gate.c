// The village gate; the road beyond is not built yet.
#pragma save_binary
inherit "/std/room";

void setup() {
    set_short("The village gate");
    set_long("A wooden gate in a stone wall. Beyond it a road winds into the hills, " +
             "but the gate is firmly barred. The square is south of here.");
    add_exit("south", "/rooms/square");
}
