// The demo world's master object: it answers the driver's questions about user ids,
// preloading and crashes. Connections arrive with the next version of the world.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string name) { return "Root"; }
// Statistics owners: every object is charged to the domain of the object that made it,
// and to no author.
mixed domain_file(string name) { return 0; }
mixed author_file(string name) { return 0; }
mixed epilog(int eflag) { return ({ }); }
void preload(string file) { call_other(file, "__preload"); }
void crash(string reason, mixed giver, mixed current) { }
