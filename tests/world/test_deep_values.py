"""Values and inventories nested 200,000 deep, built by world code: every walk over them
either goes through the whole depth without nesting C calls or stops at its own bound
with its own error. The driver must survive each walk, give the right result and leak
nothing (the sanitizer build reports leaks through the exit code)."""
import os
import unittest

from world import World

DEPTH = 200000

# One more level of each kind of nesting around `deep`.
NESTINGS = [
    ("array", "deep = ({ deep });"),
    ("mapping value", "deep = ([ 1 : deep ]);"),
    ("mapping key", "deep = ([ deep : 1 ]);"),
    ("function value", 'deep = (: deep, "f" :);'),
    ("all kinds", 'deep = ({ ([ (: 0, ([ 1 : deep ]) :) : 1 ]) });'),
]

# The walks over a value: printing (directly and in an error message), saving, sizing the
# object's data, and the release of the last reference, after which every container and
# its memory must be gone.
VALUE_WALKS = r'''
mixed deep;
void nest(int n) { int i; for (i = 0; i < n; i++) NEST }
int run() {
    int base, x, empty, half;
    string err;
    base = memory_info();
    empty = memory_info(this_object());
    nest(DEPTH / 2);
    half = memory_info(this_object());
    nest(DEPTH / 2);
    write("size: " + (memory_info(this_object()) - half == half - empty) + "\n");
    write("print: " + catch(sprintf("%O", deep)));
    // The message shows as much of the value as the error text holds.
    write("bad argument: " + explode(catch(sscanf(deep, "%d", x)), "\n")[0] + "\n");
    err = catch(save_object("/save/deep"));
    write("save: " + (err ? err : "saved\n"));
    deep = err = 0; // memory_info counts the texts of strings too
    write("released: " + (memory_info() == base) + "\n");
}
'''

TOO_DEEP_TO_PRINT = "*structure too deep to print.\n"
TOO_DEEP_TO_SAVE = "*Mappings and/or arrays nested too deep (25) for save_object\n"

# The value built over call-outs, each with a fresh evaluation budget, and released in a
# later one.
GROWN_OVER_CALL_OUTS = r'''
mapping m;
int base, rounds;
int run() { call_out("grow", 0); return 1; }
void grow() {
    int i;
    if (!rounds) base = memory_info(); // the call-out table has been made by now
    for (i = 0; i < DEPTH / 4; i++) m = ([ 1 : m ]);
    if (++rounds < 4) { call_out("grow", 0); return; }
    m = 0;
    write("released: " + (memory_info() == base) + "\n");
    shutdown(0);
}
'''

# Released when the object holding it is destructed (its variables go at the next pass).
HOLDER = "mixed v; void set(mixed x) { v = x; }\n"
RELEASED_WITH_ITS_HOLDER = r'''
int base;
// Built in a call-out, so that the base is taken with no text of the test's own call held.
int run() { call_out("build", 0); return 1; }
void build() {
    mixed deep;
    int i;
    object holder;
    call_out("check", 0);
    "/obj/holder"->set(0); // loaded before the count starts, as the call-out table is
    base = memory_info();
    holder = clone_object("/obj/holder");
    for (i = 0; i < DEPTH; i++) deep = ({ deep, ([ deep : 1 ]) });
    holder->set(deep);
    deep = 0;
    destruct(holder);
}
void check() {
    write("released: " + (memory_info() == base) + "\n");
    shutdown(0);
}
'''

# reclaim_objects looks 25 levels deep and no further: of the destructed object at every
# level, the first 25 references are cleared, once.
RECLAIM = r'''
mixed deep;
int run() {
    int i;
    object gone = clone_object("/obj/holder");
    for (i = 0; i < DEPTH; i++) deep = ({ deep, gone });
    destruct(gone);
    gone = 0;
    write(reclaim_objects() + " " + reclaim_objects() + "\n");
}
'''

# Save-file text nested deeper than the reader's bound.
RESTORE = r'''
mixed a, m;
int run() {
    write(catch(restore_object("/save/deep")));
    write(a + " " + m + "\n");
}
'''

# A chain of objects each inside the next, 200,000 deep, each holding a reference to its
# environment and its environment one to it.
LINK = r'''
object outer, inner;
void go(object where) { move_object(this_object(), where); where->hold(this_object()); outer = where; }
void hold(object ob) { inner = ob; }
'''
INVENTORY_CHAIN = r'''
int run() {
    object top, bottom, *inv;
    int i;
    bottom = top = clone_object("/obj/link");
    for (i = 1; i < DEPTH; i++) {
        object next = clone_object("/obj/link");
        top->go(next);
        top = next;
    }
    inv = deep_inventory(top);
    write(sizeof(inv) + " " + (inv[sizeof(inv) - 1] == bottom) + " " + (environment(inv[0]) == top) + "\n");
    destruct(top);
    write(objectp(bottom) + " " + sizeof(children("/obj/link")) + "\n");
}
'''

# An error in world code that a destruction calls leaves the objects it was destructing
# as they are; they can be destructed later.
FAILING_MOVE = "int fail = 1; void go(object where) { move_object(this_object(), where); }\n" \
               "int move(object dest, int flag) { if (fail) error(\"stuck\\n\"); return 1; }\n" \
               "void unstick() { fail = 0; }\n"
DESTRUCT_AFTER_ERROR = r'''
object box, item; // a destruction takes the object off the value stack, not out of globals
int run() {
    object room = clone_object("/obj/holder");
    box = clone_object("/obj/sticky");
    item = clone_object("/obj/sticky");
    box->go(room);
    item->go(box);
    write(catch(destruct(box)));
    item->unstick();
    destruct(box);
    write(objectp(box) + " " + objectp(item) + "\n");
}
'''


class DeepWalks(unittest.TestCase):
    def setUp(self):
        self.world = World()
        # Room for the whole structure in one evaluation and for a 200,000-object list.
        with open(self.world.config) as f:
            config = f.read()
        config = config.replace("maximum evaluation cost : 500000", "maximum evaluation cost : 100000000")
        config = config.replace("maximum array size : 15000", "maximum array size : 250000")
        with open(self.world.config, "w") as f:
            f.write(config)
        os.makedirs(os.path.join(self.world.mudlib, "save"))
        self.world.write("obj/holder.c", HOLDER)

    def tearDown(self):
        self.world.close()

    def check(self, source, expected):
        self.world.write("t/case.c", source.replace("DEPTH", str(DEPTH)))
        result, out = self.world.test("case")
        self.assertEqual(out, expected, result.stderr[-4000:] + self.world.debug_log()[-2000:])
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])

    def test_walks_over_each_kind_of_nesting(self):
        for name, nest in NESTINGS:
            # A function value saves as empty text: what it holds does not nest in a file.
            saved = "saved\n" if "(:" in nest else TOO_DEEP_TO_SAVE
            with self.subTest(nesting=name):
                self.check(VALUE_WALKS.replace("NEST", nest),
                           "size: 1\nprint: " + TOO_DEEP_TO_PRINT
                           + "bad argument: *Bad argument 1 to sscanf()\n"
                           + "save: " + saved + "released: 1\n")

    def test_releases(self):
        for name, source in [("grown over call-outs", GROWN_OVER_CALL_OUTS),
                             ("with its holder", RELEASED_WITH_ITS_HOLDER)]:
            with self.subTest(release=name):
                self.check(source, "released: 1\n")

    def test_reclaim_stops_at_its_depth(self):
        self.check(RECLAIM, "25 0\n")

    def test_restore_rejects_text_nested_too_deep(self):
        for text, error in [("({" * DEPTH + "})," * (DEPTH - 1) + "})", "*restore_object(): Illegal array format.\n"),
                            ("([" * DEPTH + "])," * (DEPTH - 1) + "])", "*restore_object(): Illegal mapping format.\n")]:
            with self.subTest(error=error):
                self.world.write("save/deep.o", "#t/case.c\nm 1\na " + text + "\n")
                self.check(RESTORE, error + "0 1\n")

    def test_inventory_chain(self):
        self.world.write("obj/link.c", LINK)
        # deep_inventory lists the whole chain; destructing the top destructs it all.
        self.check(INVENTORY_CHAIN, "%d 1 1\n0 1\n" % (DEPTH - 1))

    def test_destruct_after_an_error_in_move(self):
        self.world.write("obj/sticky.c", FAILING_MOVE)
        self.check(DESTRUCT_AFTER_ERROR, "*stuck\n0 0\n")


if __name__ == "__main__":
    unittest.main()
