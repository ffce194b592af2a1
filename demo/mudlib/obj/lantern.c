// A brass lantern: a source of light, wherever it is carried.
inherit "/std/item";

void setup() {
    set_name("lantern");
    set_short("a brass lantern");
    set_long("An old brass lantern, burning steadily.\n");
    set_light(1);
}
