// The demo world's master object: it answers the driver's questions about user ids,
// preloading and crashes. Connections arrive with the next version of the world.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string name) { return "Root"; }
mixed epilog(int eflag) { return ({ }); }
void preload(string file) { call_other(file, "__preload"); }
void crash(string reason, mixed giver, mixed current) { }
