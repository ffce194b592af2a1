// The village gate; the road beyond is not built yet.
#pragma save_binary
inherit "/std/room";

void setup() {
    set_short("The village gate");
    set_long("A wooden gate in a stone wall. Beyond it a road winds into the hills, " +
             "but the gate is firmly barred. The square is south of here.");
    // The only exit, back to the square whose north exit leads here; the road and hills described
    // above are details to look at, with no exit of their own.
    add_exit("south", "/rooms/square");
    add_detail(({ "gate" }), "Oak planks bound with iron, barred with a beam as thick " +
               "as a man.");
    add_detail(({ "road", "hills" }), "The road winds between green hills out of sight. " +
               "One day it will lead somewhere.");
    add_detail(({ "wall" }), "A wall of rough stones, twice as high as a man.");
}
