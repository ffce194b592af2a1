"""Moving objects, actions and the command parser, and who hears which message, on the
real driver."""
import unittest

from world import World

# One kind of object for every part: a name, optionally living, actions it registers on
# whoever meets it, and everything it hears written out.
THING = r'''
string name;
mixed *acts;
mapping answers;
int quiet;

void setup(string n, int liv) {
    name = n; acts = ({ }); answers = ([ ]);
    if (liv) enable_commands();
}
void set_quiet(int q) { quiet = q; }
string query_name() { return name; }
int id(string s) { return s == name || s == "thing"; }
void move(mixed dest) { move_object(dest); }
void give(string fun, string verb, int flags) { acts += ({ ({ fun, verb, flags }) }); }
void answer(string fun, int result) { answers[fun] = result; }
string tp() { return this_player() ? this_player()->query_name() : "0"; }
void init() {
    int i;
    if (!quiet) write("init in " + name + " by " + tp() + "\n");
    for (i = 0; i < sizeof(acts); i++) add_action(acts[i][0], acts[i][1], acts[i][2]);
}
void catch_tell(string s) { write(name + " hears " + s + "\n"); }
void receive_message(string c, string m) { write(name + " gets " + c + " " + m + "\n"); }
int cmd(string c) { return command(c); }
void stop() { disable_commands(); }
void start() { enable_commands(); }
int light(int n) { return set_light(n); }
int query_light() { return set_light(0); }
void speak(string s) { say(s); }
void speak_but(string s, mixed avoid) { say(s, avoid); }
void yell(string s) { shout(s); }
void grab(string fun, string verb) { add_action(fun, verb); }
object call_present(mixed v) { return present(v); }
string *verbs() {
    mixed *c = commands();
    string *out = ({ });
    int i;
    for (i = 0; i < sizeof(c); i++)
        out += ({ c[i][0] + "/" + c[i][1] + "/" + c[i][2]->query_name() });
    return out;
}

int report(string fun, mixed arg) {
    write(name + "." + fun + " verb=" + query_verb() + " arg=" + arg + "\n");
    return answers[fun] == -1 ? 0 : 1;
}
int a(mixed arg) { return report("a", arg); }
int b(mixed arg) { return report("b", arg); }
int c(mixed arg) { return report("c", arg); }
int any(mixed arg) { report("any", arg); return 0; }
int verblen(mixed arg) { write("verb length " + strlen(query_verb()) + "\n"); return 1; }
int nope(mixed arg) { notify_fail("Nope.\n"); return 0; }
int unhook(mixed arg) { write("unhook " + remove_action("unhook", "jump") + "\n"); return 0; }
int unhook_c(mixed arg) { write("unhook c " + remove_action("c", "jump") + "\n"); return 0; }
int leave(mixed arg) { this_player()->move("/obj/elsewhere"); return 0; }
int vanish(mixed arg) { destruct(this_object()); return 0; }
int kill_giver(mixed arg) { destruct(this_player()); return 0; }
'''

COMMON = r'''
object mk(string n, int liv) { object o = clone_object("/obj/thing"); o->setup(n, liv); return o; }
'''

MASTER_DESTRUCT_ENV_OF = r'''
void destruct_env_of(object ob) { write("destruct_env_of " + ob->query_name() + "\n"); ob->move("/obj/elsewhere"); }
'''


SHUTDOWN_SHOUT = "Orvik driver shouts: shutting down immediately."


class Actions(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.world.write("obj/thing.c", THING)
        self.world.write("obj/elsewhere.c", "string query_name() { return \"elsewhere\"; }\n")

    def tearDown(self):
        self.world.close()

    def check(self, name, source, expected, shout=SHUTDOWN_SHOUT):
        # The driver's shout at shutdown reaches the living objects still in a room; it
        # is checked once (test_init_order) and left out of the other expectations.
        self.world.write("t/%s.c" % name, COMMON + source)
        result, out = self.world.test(name)
        if shout:
            out = "".join(l for l in out.splitlines(True) if shout not in l)
        self.assertEqual(out, expected, result.stderr + self.world.debug_log())
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_init_order(self):
        # A player entering a room that holds a sword and a monster; then the sword moves
        # into the player, a living destination.
        self.check("init_order", r"""
void run() {
    object room = mk("room", 0), sword = mk("sword", 0), mon = mk("monster", 1), pl = mk("player", 1);
    sword->move(room);
    mon->move(room);
    write("--\n");
    pl->move(room);
    write("--\n");
    sword->move(pl);
}
""", "init in room by monster\ninit in sword by monster\n--\n"
     "init in room by player\ninit in player by monster\ninit in monster by player\n"
     "init in sword by player\n--\ninit in sword by player\n"
     # at shutdown the driver shouts to the living objects that have an environment
     "monster hears Orvik driver shouts: shutting down immediately.\n", shout=None)

    def test_command_parser(self):
        # Each command, the actions that ran (the newest first), and whether command()
        # reported the command as done. "look" with the short verb "l" runs with the verb
        # "l"; an action with an empty verb sees the command's own verb; both ways of
        # filling the verb buffer keep 99 characters.
        long_verb = "v" * 150
        cases = [
            ("l", ["room.a verb=l arg=0"], 1),
            ("look", ["room.a verb=l arg=0"], 1),
            ("look at tree", ["room.a verb=l arg=at tree"], 1),
            ("lo  x  ", ["room.a verb=l arg= x"], 1),
            ("'hello there", ["room.b verb=' arg=hello there"], 1),
            ("'", ["room.b verb=' arg="], 1),
            ("get sword", ["sword.a verb=get arg=sword", "room.c verb=get arg=sword"], 1),
            ("kill orc", ["room.c verb=kill arg=orc"], 1),
            ("killer", ["room.any verb=killer arg=0"], 0),
            ("Kill", ["room.any verb=Kill arg=0"], 0),
            ("xyzzy", ["room.any verb=xyzzy arg=0"], 0),
            ("dance", ["Error: action no_such_function not found."], 0),
            ("   ", [], 0),
            ("", [], 0),
            (long_verb + " x", ["verb length 99"], 1),
            ("w" * 120, ["room.any verb=%s arg=0" % ("w" * 99)], 0),
        ]
        calls = "".join('    try_cmd("%s");\n' % c for c, _, _ in cases)
        expected = "".join("> %s\n%s%d\n" % (c, "".join(l + "\n" for l in lines), done)
                           for c, lines, done in cases)
        self.check("parser", r"""
object pl;
void try_cmd(string c) { write("> " + c + "\n"); write((pl->cmd(c) > 0) + "\n"); }
void run() {
    object room = mk("room", 0), sword = mk("sword", 0);
    room->set_quiet(1); sword->set_quiet(1);
    room->give("any", "", 0);
    room->give("verblen", "%s", 0);
    room->give("nope", "xyzzy", 0);
    room->give("no_such_function", "dance", 0);
    room->give("a", "l", 1);
    room->give("b", "'", 2);
    room->give("c", "kill", 0);
    room->give("c", "get", 0);
    sword->give("a", "get", 0);
    sword->answer("a", -1);
    sword->move(room);
    pl = mk("player", 1);
    pl->set_quiet(1);
    pl->move(room);
%s}
""" % (long_verb, calls), expected)

    def test_walk_after_the_action_changed_the_list(self):
        # Action functions that return 0 after removing actions, moving the command giver,
        # or destructing the owner or the giver: the walk never follows a released record.
        self.check("changed", r"""
object room, pl;
object fresh(string *acts) {
    int i;
    room = mk("room", 0);
    room->set_quiet(1);
    for (i = 0; i < sizeof(acts); i++) room->give(acts[i], "jump", 0);
    pl = mk("player", 1);
    pl->set_quiet(1);
    pl->move(room);
    return pl;
}
void run() {
    object sword;
    // Newest first: unhook removes itself, and the walk stops there.
    fresh(({ "a", "unhook" }));
    write(pl->cmd("jump") + " " + implode(pl->verbs(), ",") + "\n");
    write((pl->cmd("jump") > 0) + "\n");
    // unhook_c removes an older action: the walk goes on without it.
    fresh(({ "a", "c", "b", "unhook_c" }));
    write((pl->cmd("jump") > 0) + " " + implode(pl->verbs(), ",") + "\n");
    // The room moves the player elsewhere: its actions are gone.
    fresh(({ "a", "leave" }));
    write(pl->cmd("jump") + " " + file_name(environment(pl)) + " " + sizeof(pl->verbs()) + "\n");
    // The owner destructs itself.
    fresh(({ "a" }));
    sword = mk("sword", 0);
    sword->set_quiet(1);
    sword->give("vanish", "jump", 0);
    sword->move(room);
    pl->move(room);
    write(pl->cmd("jump") + " " + implode(pl->verbs(), ",") + "\n");
    // The owner destructs the command giver.
    fresh(({ "a", "kill_giver" }));
    write(pl->cmd("jump") + " " + pl + "\n");
}
""", "unhook 1\n0 jump/0/room\nroom.a verb=jump arg=0\n1\n"
     "unhook c 1\nroom.b verb=jump arg=0\n1 jump/0/room,jump/0/room,jump/0/room\n"
     "0 /obj/elsewhere 0\n0 jump/0/room\n0 0\n")

    def test_argument_errors(self):
        self.world.write("obj/commander.c", r"""
int try_for(object ob) { return command("x", ob); }
int try_self() { return command("x", this_object()); }
int try_long(int n) { string s = "x"; while (strlen(s) < n) s += "x"; return command(s); }
void bad_action() { add_action(":x", "x"); }
""")
        self.check("arg_errors", r"""
void run() {
    object c = clone_object("/obj/commander");
    write(catch(c->try_for(this_object())));
    write(c->try_self() + " " + c->try_long(999) + "\n");
    write(catch(c->try_long(1000)));
    write(catch(c->bad_action()));
}
""", "*Use command(cmd) or command(cmd, this_object()).\n0 0\n*Too long command.\n"
     "*Illegal function name: :x\n")

    def test_notify_fail_reaches_only_an_interactive_giver(self):
        # The giver is not interactive: the parser runs and the command fails, and neither
        # the notify-fail text nor the default fail message is sent anywhere.
        result = self.check("notify", r"""
void run() {
    object room = mk("room", 0), pl = mk("player", 1);
    room->set_quiet(1); pl->set_quiet(1);
    room->give("nope", "xyzzy", 0);
    pl->move(room);
    write(pl->cmd("xyzzy") + " " + pl->cmd("plugh") + "\n");
}
""", "0 0\n")
        self.assertNotIn("Nope", result.stderr)
        self.assertNotIn("What?", result.stderr)

    def test_who_gives_actions_and_when_they_go(self):
        # Who may give a living object actions, what commands() lists, and which actions
        # go when the owner or the holder moves, stops living or is destructed.
        self.check("neighbours", r"""
void show(object pl) { write(implode(pl->verbs(), ",") + "\n"); }
void run() {
    object room = mk("room", 0), other = mk("other", 0), far = mk("far", 0);
    object sword = mk("sword", 0), bag = mk("bag", 0), mon = mk("monster", 1), pl = mk("player", 1);
    object *all = ({ room, other, far, sword, bag, mon, pl });
    int i;
    for (i = 0; i < sizeof(all); i++) all[i]->set_quiet(1);
    room->give("a", "look", 0);
    sword->give("a", "wield", 1);
    bag->give("a", "open", 2);
    mon->give("a", "hug", 0);
    pl->give("a", "score", 0);
    far->give("a", "far", 0);
    far->move(other);
    sword->move(room);
    mon->move(room);
    pl->move(room);
    bag->move(pl);
    show(pl);
    show(mon);
    write("-- the monster stops living\n");
    mon->stop();
    show(pl);
    write("-- the sword is taken\n");
    sword->move(pl);
    show(pl);
    write("-- the bag is destructed\n");
    destruct(bag);
    show(pl);
    write("-- add_action from the room and from far away\n");
    pl->start();
    far->grab("a", "steal");
    room->grab("a", "rest");
    show(pl);
    write("-- the player leaves\n");
    pl->move(other);
    show(pl);
    write(environment(mon) == room ? "the monster is still in the room\n" : "moved!\n");
}
""", "open/2/bag,wield/1/sword,hug/0/monster,look/0/room\n"
     "score/0/player,wield/1/sword,look/0/room\n"
     "-- the monster stops living\n"
     "open/2/bag,wield/1/sword,look/0/room\n"
     "-- the sword is taken\n"
     "wield/1/sword,open/2/bag,look/0/room\n"
     "-- the bag is destructed\n"
     "wield/1/sword,look/0/room\n"
     "-- add_action from the room and from far away\n"
     "rest/0/room,wield/1/sword,look/0/room\n"
     "-- the player leaves\n"
     "far/0/far,wield/1/sword\n"
     "the monster is still in the room\n")

    def test_received_actions_do_not_outlive_their_owner(self):
        # A monster that stopped living keeps the sword's action; the sword leaves and is
        # destructed elsewhere, and its record is freed at the next pass of the loop; then
        # the monster lives again and lists and tries its actions.
        self.check("stale", r"""
object mon;
int run() {
    object room = mk("room", 0), away = mk("away", 0), sword = mk("sword", 0);
    mon = mk("monster", 1);
    room->set_quiet(1); away->set_quiet(1); sword->set_quiet(1); mon->set_quiet(1);
    sword->give("a", "wield", 0);
    sword->move(room);
    mon->move(room);
    mon->stop();
    sword->move(away);
    destruct(sword);
    set_heart_beat(1);
    return 1;
}
void check() {
    mon->start();
    write(sizeof(mon->verbs()) + " " + mon->cmd("wield") + "\n");
}
void heart_beat() {
    string err = catch(check());
    if (err) write(err);
    shutdown(0);
}
""", "0 0\n")

    def test_destructing_an_object_with_an_inventory(self):
        # A box in a room: its contents are asked to move to the room, and those that do
        # not move are destructed. A room without an environment: the master's
        # destruct_env_of moves its contents. Light and actions follow.
        self.world.write("secure/master.c", self.world.read("secure/master.c") + r"""
void destruct_env_of(object ob) { write("destruct_env_of " + ob->query_name() + "\n"); ob->move("/obj/elsewhere"); }
""")
        self.world.write("obj/mover.c", r"""
string name;
void set_name(string n) { name = n; set_light(1); }
string query_name() { return name; }
int move(mixed dest, int flag) { move_object(dest); return 0; }
""")
        self.world.write("obj/lamp.c", r"""
void lit(int n) { set_light(n); }
void go(object dest) { move_object(dest); }
""")
        self.check("destruct_inventory", r"""
void run() {
    object room = mk("room", 0), box = mk("box", 0), pl = mk("player", 1), ball, lamp;
    room->set_quiet(1); box->set_quiet(1); pl->set_quiet(1);
    box->give("a", "open", 0);
    ball = clone_object("/obj/mover"); ball->set_name("ball");
    lamp = clone_object("/obj/lamp"); lamp->lit(2);
    box->move(room);
    ball->move(box);
    lamp->go(box);
    pl->move(room);
    write(room->query_light() + " " + implode(pl->verbs(), ",") + "\n");
    destruct(box);
    write((environment(ball) == room) + " " + lamp + " " + room->query_light() + " "
          + sizeof(pl->verbs()) + "\n");
    destruct(room);
    write(file_name(environment(pl)) + " " + file_name(environment(ball)) + " "
          + pl->query_light() + "\n");
}
""", "3 open/0/box\n1 0 1 0\ndestruct_env_of ball\ndestruct_env_of player\n"
     "/obj/elsewhere /obj/elsewhere 1\n")

    def test_destructing_a_shadowed_object(self):
        # The outer shadow goes first, then the inner one, then the object, each with its
        # inventory, which the master is asked about since none of them has an environment.
        self.world.write("secure/master.c", self.world.read("secure/master.c") + MASTER_DESTRUCT_ENV_OF
                         + "int valid_shadow(object ob) { return 1; }\n")
        self.world.write("obj/shadow.c", "int hook(object ob) { return shadow(ob, 1) != 0; }\n")
        self.check("destruct_shadowed", r"""
void run() {
    object target = mk("target", 0), inner = clone_object("/obj/shadow"),
           outer = clone_object("/obj/shadow");
    object *items = ({ mk("in target", 0), mk("in inner", 0), mk("in outer", 0) });
    object *holders = ({ target, inner, outer });
    int i;
    for (i = 0; i < 3; i++) {
        items[i]->set_quiet(1);
        items[i]->move(holders[i]);
    }
    inner->hook(target);
    outer->hook(target);
    destruct(target);
    write(sizeof(children("/obj/shadow")) + "\n");
}
""", "destruct_env_of in outer\ndestruct_env_of in inner\ndestruct_env_of in target\n1\n")

    def test_light(self):
        # A torch carried by a player in a room, then dropped, then destructed.
        self.check("light", r"""
void run() {
    object room = mk("room", 0), pl = mk("player", 1), torch = mk("torch", 0);
    room->set_quiet(1); pl->set_quiet(1); torch->set_quiet(1);
    pl->move(room);
    torch->move(pl);
    write(torch->light(1) + " " + room->query_light() + " " + pl->query_light() + "\n");
    write(torch->light(2) + " " + pl->light(-1) + "\n");
    torch->move(room);
    write(room->query_light() + "\n");
    pl->move("/obj/elsewhere");
    write(pl->query_light() + " " + room->query_light() + "\n");
    // A reload takes the object's own light away, not that of what it holds.
    torch->move(pl);
    room->light(5);
    reload_object(room);
    reload_object(pl);
    write(room->query_light() + " " + pl->query_light() + "\n");
    destruct(torch);
    write(pl->query_light() + "\n");
}
""", "1 1 1\n3 2\n2\n-1 3\n0 3\n0\n")

    def test_move_errors_and_inventory_walks(self):
        self.world.write("obj/shadow.c", r"""
object target;
int hook(object ob) { target = ob; return shadow(ob, 1) != 0; }
string try_move(object dest) { return catch(move_object(dest)); }
""")
        self.world.write("secure/master.c", self.world.read("secure/master.c")
                         + "int valid_shadow(object ob) { return 1; }\n")
        self.check("move_errors", r"""
string mover(object ob, mixed dest) { return catch(move_object(ob, dest)); }
void run() {
    object room = mk("room", 0), bag = mk("bag", 0), inner = mk("inner", 0), other = mk("other", 0);
    object sh = clone_object("/obj/shadow");
    room->set_quiet(1); bag->set_quiet(1); inner->set_quiet(1); other->set_quiet(1);
    bag->move(room);
    inner->move(bag);
    other->move(room);
    write(mover(bag, room));
    write(catch(bag->move(bag)));
    write(catch(bag->move(inner)));
    write(catch(room->move(inner)));
    write(catch(bag->move("/obj/nowhere")) ? "missing\n" : "moved\n");
    write(sh->hook(other) + " " + sh->try_move(room));
    write(first_inventory(room)->query_name() + " " + next_inventory(first_inventory(room))->query_name()
          + " " + next_inventory(bag) + " " + first_inventory(inner) + " " + environment(room) + "\n");
    write(environment(inner)->query_name() + " " + first_inventory("/obj/elsewhere") + "\n");
}
""", "*move_object(): can't move anything other than this_object()\n"
     "*Can't move object inside itself.\n*Can't move object inside itself.\n"
     "*Can't move object inside itself.\nmissing\n"
     "1 *Can't move an object that is shadowing.\n"
     "other bag 0 0 0\nbag 0\n")

    def test_present(self):
        self.world.write("obj/coin.c", r"""
int n;
void set_n(int i) { n = i; }
int id(string s) { return s == "coin" || s == "gold coin"; }
void move(mixed d) { move_object(d); }
string query_name() { return "coin" + n; }
""")
        self.check("present", r"""
string nm(mixed o) { return o ? o->query_name() : "0"; }
void run() {
    object room = mk("room", 0), pl = mk("player", 1), coin;
    int i;
    room->set_quiet(1); pl->set_quiet(1);
    pl->move(room);
    for (i = 4; i >= 1; i--) { coin = clone_object("/obj/coin"); coin->set_n(i); coin->move(room); }
    write(nm(present("coin 3", room)) + " " + nm(present("coin 0", room)) + " " + nm(present("coin", room))
          + " " + nm(present("gold coin 2", room)) + " " + nm(present("coin 9", room))
          + " " + nm(present("coin3", room)) + " " + nm(present(" 2", room)) + "\n");
    write(nm(present(coin, room)) + " " + nm(present(coin, pl)) + " " + nm(present(pl, room)) + "\n");
    write(nm(pl->call_present("coin 2")) + " " + nm(pl->call_present("room")) + " "
          + nm(pl->call_present("player")) + " " + nm(pl->call_present(coin)) + "\n");
}
""", "coin3 coin1 coin1 coin2 0 0 0\ncoin1 0 player\ncoin2 room player coin1\n")

    def test_messages(self):
        # Who hears say, tell_room, shout and message. Inventories list the newest arrival
        # first, and the list of all objects the newest object first.
        self.check("messages", r"""
void run() {
    object room = mk("room", 0), hall = mk("hall", 1), rock = mk("rock", 0), far = mk("far", 1);
    object a = mk("a", 1), b = mk("b", 1), pet = mk("pet", 1), sp = mk("speaker", 1), mute;
    object *all = ({ room, hall, rock, far, a, b, pet, sp });
    string long;
    int i;
    for (i = 0; i < sizeof(all); i++) all[i]->set_quiet(1);
    rock->move(room); a->move(room); b->move(room); sp->move(room); pet->move(sp);
    far->move(hall);
    write("-- say\n");
    sp->speak("hi");
    sp->speak_but("psst", b);
    sp->speak_but("pssst", ({ a, pet }));
    write("-- say in a living room\n");
    sp->move(hall);
    sp->speak("echo");
    sp->move(room);
    write("-- say from a thing with no command giver\n");
    mute = mk("mute", 1);
    mute->set_quiet(1);
    mute->stop();
    mute->move(room);
    pet->move(mute);
    mute->speak("tick");
    pet->move(sp);
    write("-- tell_room\n");
    tell_room(room, "boo", ({ a }));
    tell_room(room, 42);
    tell_room(hall, 1.5);
    "/obj/elsewhere"->query_name();
    tell_room("/obj/elsewhere", "nobody");
    tell_room(hall, find_object("/obj/elsewhere"));
    write(catch(tell_room(room, ({ }))));
    write("-- tell_object\n");
    tell_object(rock, "psst");
    write("-- shout\n");
    sp->start();
    sp->yell("fire");
    write("-- message\n");
    message("say", "m1", room, b);
    message("say", "m2", ({ a, hall, "/obj/elsewhere" }), ({ a }));
    message("say", "m3\n", 0);
    write(catch(message("say", "m4", 1)));
    long = "x";
    for (i = 0; i < 13; i++) long += long;
    write(catch(write(long)));
    write(catch(sp->speak(long)));
}
""", "-- say\nb hears hi\na hears hi\npet hears hi\n"
     "a hears psst\npet hears psst\nb hears pssst\n"
     "-- say in a living room\nhall hears echo\nfar hears echo\npet hears echo\n"
     "-- say from a thing with no command giver\n"
     "speaker hears tick\nb hears tick\na hears tick\npet hears tick\n"
     "-- tell_room\nspeaker hears boo\nb hears boo\n"
     "speaker hears 42\nb hears 42\na hears 42\n"
     "far hears 1.5\nfar hears obj/elsewhere\n*Bad arg 2 to tell_room()\n"
     "-- tell_object\nrock hears psst\n"
     "-- shout\npet hears fire\nb hears fire\na hears fire\nfar hears fire\n"
     "-- message\nspeaker gets say m1\na gets say m1\nhall gets say m2\nm3\n"
     "*Bad argument 3 to message()\n"
     "*Printable strings limited to length of 8192.\n"
     "*Printable strings limited to length of 8192.\n")


if __name__ == "__main__":
    unittest.main()
