// The demo world's simulated efuns. Every program calls these instead of the driver's
// efuns of the same names. The driver lets any object move connections, watch other
// users, see their addresses, make itself a wizard, stop the world or change its
// evaluation budget; here only the objects that need them may.

// The file an object was made from, without a clone number: "/obj/ball#12" is "/obj/ball".
string program_of(object ob) {
    string name;
    int i;
    name = file_name(ob);
    i = strsrch(name, "#");
    return i < 0 ? name : name[0..i - 1];
}

// Only the login object hands a connection over to a player.
int exec(object to, object from) {
    if (program_of(previous_object()) != "/secure/login") return 0;
    return efun::exec(to, from);
}

// Nobody snoops in this world.
object snoop(object snooper, object target) { return 0; }

// Only the player program makes itself a wizard, and only for the names in
// /secure/wizards: it calls efun::enable_wizard, which the master allows it alone.
int enable_wizard() { return 0; }

// A connection's address is seen by its own object, by the master and by wizards.
int may_see_address(object ob) {
    object asking;
    asking = previous_object();
    return asking == ob || asking == master() || master()->is_wizard(asking);
}

varargs string query_ip_number(object ob) {
    if (!ob) ob = this_player();
    return may_see_address(ob) ? efun::query_ip_number(ob) : 0;
}

varargs string query_ip_name(object ob) {
    if (!ob) ob = this_player();
    return may_see_address(ob) ? efun::query_ip_name(ob) : 0;
}

// Only the master stops the world or changes the budget of evaluations.
void shutdown(int code) {
    if (previous_object() == master()) efun::shutdown(code);
}

int set_eval_limit(int limit) {
    if (previous_object() != master()) return 0;
    return efun::set_eval_limit(limit);
}
