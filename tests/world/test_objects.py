"""Loading, cloning and destroying objects in the test world, on the real driver."""
import unittest

from world import World, WorldCase


class Objects(WorldCase):
    def check(self, name, source, expected):
        self.world.write("t/%s.c" % name, source)
        result, out = self.world.test(name)
        self.assertEqual(out, expected, result.stderr + self.world.debug_log())
        self.assertEqual(result.returncode, 0)

    def test_names_and_clones(self):
        self.world.write("obj/x.c", "int n; void create() { n = 7; } int query_n() { return n; }\n")
        self.world.write("obj/dies.c", "void create() { destruct(this_object()); }\n")
        self.world.write("obj/slashes.c", 'inherit "obj//x";\n')
        self.check("names", r'''
string sprintf_like(object o) { return o ? "loaded" : "not loaded"; }
void run() {
    object a, b, c;
    string err;
    a = find_object("obj/x");
    write(sprintf_like(a) + "\n");
    "/obj/x.c"->query_n();
    a = find_object("obj/x");
    b = find_object("/obj/x.c");
    write((a == b) + " " + file_name(a) + " " + a->query_n() + "\n");
    write(catch(call_other("obj//x", "query_n")));
    write(catch(call_other("/obj/slashes", "query_n")));
    b = clone_object("/obj/x");
    c = clone_object("obj/x.c");
    write(file_name(b) + " " + file_name(c) + " " + clonep(b) + clonep(a) + "\n");
    err = catch(clone_object(file_name(b)));
    write(err);
    write(clone_object("obj/dies") + "\n");
}
''', "not loaded\n1 /obj/x 7\n*call_other() couldn't find object\n"
     "*Filenames with consecutive /'s in them aren't allowed.\n"
     "/obj/x#0 /obj/x#1 10\n*Cannot clone from a clone\n0\n")

    def test_inherit_chain_too_deep(self):
        # A chain of five files not yet loaded, with a limit of four.
        world = World(inherit_chain=4)
        try:
            for i in range(1, 5):
                world.write("chain/c%d.c" % i, 'inherit "/chain/c%d";\n' % (i + 1))
            world.write("chain/c5.c", "int x;\n")
            world.write("t/chain.c", 'void run() { write(catch(call_other("/chain/c1", "x"))); }\n')
            result, out = world.test("chain")
            self.assertEqual(out, "*Inherit chain too deep: > 4\n", result.stderr)
        finally:
            world.close()

    def test_errors_in_create_leave_the_object(self):
        self.world.write("obj/bad.c", "int x, z; void create() { x = 1; x = x / z; }\n"
                                      "int query_x() { return x; }\n")
        self.check("bad", r'''
void run() {
    write(catch(call_other("/obj/bad", "query_x")));
    write(call_other("/obj/bad", "query_x") + "\n");
}
''', "*Division by zero\n1\n")


    def test_reclaim_and_destructed_references(self):
        self.world.write("obj/thing.c", "int x;\n")
        self.check("reclaim", r'''
mixed *held;
int run() {
    object a, b;
    a = clone_object("/obj/thing");
    b = clone_object("/obj/thing");
    held = ({ a, b, "keep" });
    destruct(a);
    destruct(b);
    write(reclaim_objects() + " " + sizeof(held) + " " + held[2] + "\n");
    write((held[0] == 0) + " " + reclaim_objects() + "\n");
}
''', "2 3 keep\n1 0\n")

    def test_master_decides_loading(self):
        master = self.world.read("secure/master.c")
        master += r'''
int valid_object(object ob) { return file_name(ob) != "/obj/denied"; }
object compile_object(string name) {
    if (name == "virtual/room") return clone_object("/obj/base");
    return 0;
}
'''
        self.world.write("secure/master.c", master)
        self.world.write("obj/denied.c", "int x;\n")
        self.world.write("obj/base.c", "string query() { return \"base\"; }\n")
        self.check("master", r'''
void run() {
    write(catch(call_other("/obj/denied", "x")));
    write((find_object("/obj/denied") == 0) + "\n");
    write(call_other("/virtual/room", "query") + " " + file_name(find_object("/virtual/room")) + "\n");
    write(catch(call_other("/virtual/none", "query")));
    write(catch(call_other("/../etc/passwd", "query")));
}
''', "*master object: valid_object() denied permission to load obj/denied.\n1\n"
     "base /virtual/room\n*Failed to load file: virtual/none\n*Illegal path name.\n")

    def test_destructed_master_is_reloaded(self):
        self.check("reload", r'''
void run() {
    destruct(master());
    write(file_name(master()) + "\n");
}
''', "/secure/master\n")


class StartUp(unittest.TestCase):
    def test_master_failures(self):
        cases = [
            ("string get_root_uid() { return \"Root\"; }\nstring get_bb_uid() { return 1; }\n",
             "get_bb_uid() in the master file does not work\n"),
            ("int get_root_uid() { return 1; }\n",
             "get_root_uid() in the master file does not work\n"),
            ("syntax error here\n", "The file master file must be loadable.\n"),
        ]
        for master, message in cases:
            with self.subTest(message):
                world = World()
                try:
                    world.write("secure/master.c", master)
                    result = world.run()
                    self.assertEqual(result.returncode, 255)
                    self.assertTrue(result.stderr.endswith(message), result.stderr)
                finally:
                    world.close()

    def test_unknown_flag_after_master(self):
        world = World()
        try:
            result = world.run("-x")
            self.assertEqual(result.returncode, 255)
            self.assertTrue(result.stderr.endswith("Unknown flag: -x\n"), result.stderr)
        finally:
            world.close()


if __name__ == "__main__":
    unittest.main()
