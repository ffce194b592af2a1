"""Object and driver-status efuns, run from Vesk programs on the real driver."""
import os
import re
import unittest

from world import WorldCase

# A master that lets the objects named here see and hide hidden objects.
HIDE_MASTER = r'''
int valid_hide(object ob) {
    string name;
    name = file_name(ob);
    return name == "/obj/seer" || name[0..9] == "/obj/ghost";
}
'''


class ObjectEfuns(WorldCase):
    def run_test(self, name, source):
        self.world.write("t/%s.c" % name, source)
        result, out = self.world.test(name)
        self.assertEqual(result.returncode, 0, result.stderr + self.world.debug_log())
        return out

    def check(self, name, source, expected):
        out = self.run_test(name, source)
        self.assertEqual(out, expected, out + self.world.debug_log())

    def test_reload_object_runs_create_again_and_drops_state(self):
        self.world.write("obj/counter.c", r'''
int made, n;
void create() { made++; }
void bump() { n++; set_heart_beat(1); set_living_name("counter"); }
void heart_beat() { }
string state() { return made + " " + n + " " + query_heart_beat(this_object()); }
''')
        self.check("reload", r'''
void run() {
    object ob;
    ob = clone_object("/obj/counter");
    ob->bump(); ob->bump();
    write(ob->state() + "\n");
    reload_object(ob);
    write(ob->state() + "\n");
    write(catch(reload_object("/obj/counter")));
}
''', "1 2 1\n1 0 0\n*Bad arg 1 to reload_object()\n")

    def test_children_lists_the_master_copy_and_its_clones(self):
        self.world.write("obj/x.c", "int x;\n")
        self.world.write("obj/xy.c", "int y;\n")
        self.check("children", r'''
string names(mixed list) {
    string text; int i;
    if (!list) return "0";
    text = "";
    for (i = 0; i < sizeof(list); i++) text += file_name(list[i]) + " ";
    return text;
}
void run() {
    object a, b, c;
    write(names(children("/obj/x")) + "\n");
    a = clone_object("/obj/x"); b = clone_object("/obj/x"); c = clone_object("/obj/xy");
    write(names(children("/obj/x")) + "\n");
    write(names(children("obj/x.c")) + "\n");
    destruct(a);
    write(names(children("//obj/x")) + "\n");
    write(names(children("/obj/x#1")) + "\n");
}
''', "0\n/obj/x#1 /obj/x#0 /obj/x \n/obj/x#1 /obj/x#0 /obj/x \n/obj/x#1 /obj/x \n/obj/x#1 \n")

    def test_objects_filters_through_a_function(self):
        self.world.write("obj/tag.c", "int tagged() { return 1; }\n")
        self.world.write("obj/judge.c", r'''
int pick(object ob) { return function_exists("tagged", ob) ? 1 : 0; }
''')
        self.check("objects", r'''
int mine(object ob) { return ob == this_object(); }
int has(object *list, object ob) {
    int i;
    for (i = 0; i < sizeof(list); i++) if (list[i] == ob) return 1;
    return 0;
}
void run() {
    object a, b, judge, *all;
    a = clone_object("/obj/tag"); b = clone_object("/obj/tag");
    judge = clone_object("/obj/judge");
    all = objects();
    write(has(all, a) + " " + has(all, judge) + "\n");
    write(sizeof(objects("pick", judge)) + " " + (objects("pick", judge)[0] == b) + "\n");
    write(sizeof(objects("mine")) + " " + (objects("mine")[0] == this_object()) + "\n");
    write(objects("no_such_function") + " " + objects("pick", this_object()) + "\n");
}
''', "1 1\n3 1\n1 1\n0 0\n")

    def test_inherits_and_inherit_lists(self):
        self.world.write("std/base.c", "int base;\n")
        self.world.write("std/left.c", 'inherit "/std/base";\n')
        self.world.write("std/right.c", 'inherit "/std/base";\n')
        self.world.write("obj/both.c", 'inherit "/std/left";\ninherit "/std/right";\n')
        self.check("inherits", r'''
void load_again() { call_other("/std/base", "base"); }
void run() {
    object ob;
    ob = clone_object("/obj/both");
    write(implode(inherit_list(ob), ",") + "\n");
    write(implode(deep_inherit_list(ob), ",") + "\n");
    write(sizeof(inherit_list(find_object("/std/base"))) + "\n");
    write(inherits("/std/left", ob) + " " + inherits("std/base.c", ob) + " "
          + inherits("/obj/both", ob) + " " + inherits("/std/none", ob) + " "
          + inherits("/std/base", 0) + "\n");
    // A new compilation of base: ob still runs on the old one.
    destruct(find_object("/std/base"));
    load_again();
    write(inherits("/std/base", ob) + " " + inherits("/std/left", ob) + "\n");
}
''', "std/left.c,std/right.c\nstd/left.c,std/right.c,std/base.c,std/base.c\n0\n"
     "1 1 0 0 0\n2 1\n")

    def test_set_reset_sets_the_next_reset(self):
        self.world.write("obj/x.c", "int x;\n")
        out = self.run_test("reset", r'''
void run() {
    object ob;
    ob = clone_object("/obj/x");
    write("now " + time() + "\n");
    set_reset(ob, 100);
    debug_info(0, ob);
    set_reset(ob);
    debug_info(0, ob);
}
''')
        now = int(re.search(r"^now (\d+)$", out, re.M).group(1))
        resets = [int(n) for n in re.findall(r"^next_reset  : (-?\d+)$", out, re.M)]
        self.assertEqual(resets[0], now + 100, out)
        # "time to reset" is 1800: half of it, plus a random part below half of it.
        self.assertTrue(now + 900 <= resets[1] < now + 1800, out)

    def test_hidden_objects_are_seen_only_with_the_masters_leave(self):
        master = self.world.read("secure/master.c")
        self.world.write("secure/master.c", master + HIDE_MASTER)
        # Only the clones hide: a hidden master copy could not be cloned by /t/hide.
        self.world.write("obj/ghost.c", "void create() { if (clonep(this_object())) set_hide(1); }\n")
        self.world.write("obj/plain.c", "void create() { set_hide(1); }\n")
        self.world.write("obj/seer.c", r'''
string look(object ghost) {
    if (!ghost) return "";
    return (find_object(file_name(ghost)) == ghost) + " "
           + sizeof(children("/obj/ghost")) + " "
           + sizeof(objects("is_ghost", this_object())) + "\n";
}
int is_ghost(object ob) { return file_name(ob)[0..9] == "/obj/ghost"; }
''')
        self.check("hide", r'''
void run() {
    object ghost, plain, seer;
    "/obj/seer"->look(0);
    seer = find_object("/obj/seer");
    ghost = clone_object("/obj/ghost");
    plain = clone_object("/obj/plain");
    // The master refused plain's set_hide: it stays visible.
    write((find_object(file_name(plain)) == plain) + "\n");
    write((find_object(file_name(ghost)) == ghost) + " " + sizeof(children("/obj/ghost")) + " "
          + sizeof(objects("is_ghost", seer)) + "\n");
    write("/obj/seer"->look(ghost));
}
''', "1\n0 1 1\n1 2 2\n")

    def test_debug_info_shows_flags_links_and_program(self):
        self.world.write("obj/x.c", "int a, b;\nint f() { return a; }\nint g() { return b; }\n")
        out = self.run_test("debug", r'''
void run() {
    object first, second;
    first = clone_object("/obj/x");
    second = clone_object("/obj/x");
    debug_info(0, second);
    debug_info(0, first);
    debug_info(1, first);
    write(catch(debug_info(2, first)));
}
''')
        parts = out.split("O_HEART_BEAT      : ")
        self.assertEqual(len(parts), 3, out)
        second = parts[1]
        first, prog = parts[2].split("program ref's ")
        err = out.splitlines(True)[-1]
        self.assertIn("This object is the head of the object list.\n", second)
        self.assertIn("next_all    : OBJ(obj/x#0)\n", second)
        # A fresh clone, not called since its create; it takes part in resets.
        self.assertTrue(second.startswith(
            "FALSE\nO_IS_WIZARD       : FALSE\nO_ENABLE_COMMANDS : FALSE\nO_CLONE           : TRUE\n"
            "O_VIRTUAL         : FALSE\nO_DESTRUCTED      : FALSE\nO_SWAPPED         : FALSE\n"
            "O_ONCE_INTERACTIVE: FALSE\nO_RESET_STATE     : TRUE\nO_WILL_CLEAN_UP   : FALSE\n"
            "O_WILL_RESET: TRUE\ntotal light : 0\nnext_reset  : "), second)
        self.assertIn("name        : 'obj/x#0'\n", first)
        self.assertIn("Previous object in object list: OBJ(obj/x#1)\nposition in object list:1\n", first)
        self.assertNotIn("head of the object list", first)
        # The master copy and the two clones use the program.
        self.assertEqual(prog.splitlines()[:2], ["3", "Name obj/x.c"])
        self.assertRegex(prog, r"\nnum func's 2 \([1-9]\d*\) \nnum strings 0\nnum vars 2 \([1-9]\d*\)\n"
                               r"num inherits 0 \(0\)\ntotal size [1-9]\d*\n")
        self.assertEqual(err, "*Bad argument 1 to debug_info()\n")


class StatusEfuns(WorldCase):
    def run_test(self, name, source):
        """What the test wrote, blank lines included: the raw error stream from the first
        user-less message on, with the "]" that starts each message removed."""
        self.world.write("t/%s.c" % name, source)
        result = self.world.run("-f" + name)
        self.assertEqual(result.returncode, 0, result.stderr + self.world.debug_log())
        start = result.stderr.find("]")
        self.assertNotEqual(start, -1, result.stderr)
        return re.sub(r"^\]", "", result.stderr[start:], flags=re.M)

    def test_get_config_items(self):
        out = self.run_test("config", r'''
void run() {
    write(get_config(0) + "|" + get_config(2) + "|" + get_config(12) + "|" + get_config(13)
          + "|" + get_config(16) + "|" + get_config(26) + "|" + get_config(35) + "\n");
    write(catch(get_config(37)));
    write(catch(get_config(-1)));
}
''')
        self.assertEqual(out, "Test World|%s|What?|%d|1800|15000|1501\n"
                              "*Bad argument to get_config()\n*Bad argument to get_config()\n"
                         % (self.world.mudlib, self.world.port))

    def test_memory_report_adds_up(self):
        self.world.write("obj/x.c", "int *held; void create() { held = allocate(100); }\n")
        out = self.run_test("memory", r'''
void run() {
    object ob;
    mud_status(0);
    write("info " + memory_info() + "\n");
    ob = clone_object("/obj/x");
    mud_status(0);
    write("info " + memory_info() + "\n");
    write(catch(memory_info(1)));
}
''')
        reports = out.split("info ")
        self.assertEqual(len(reports), 3, out)
        totals = []
        for report, after in zip(reports[:2], reports[1:]):
            pairs = re.findall(r"^(?:Sentences|Objects|Prog blocks|Arrays|Mappings|Interactives"
                               r"|Obj table overhead|Private strings):\t+\s*(-?\d+)\s+(-?\d+)$", report, re.M)
            names = re.findall(r"^([A-Z][^:\t]*):", report, re.M)
            self.assertEqual(names[:8], ["Sentences", "Objects", "Prog blocks", "Arrays", "Mappings",
                                         "Mappings(nodes)", "Interactives", "Obj table overhead"])
            strings = re.search(r"^Strings malloced\t+\s*\d+\s+(\d+) \+ (\d+) overhead$", report, re.M)
            total = int(re.search(r"^Total:\t+ +(\d+)$", report, re.M).group(1))
            counted = sum(int(b) for _, b in pairs) + int(strings.group(1)) + int(strings.group(2))
            self.assertEqual(total, counted, report)
            self.assertEqual(int(after.splitlines()[0]), total, report)
            totals.append((total, dict(zip(["Sentences", "Objects", "Prog blocks", "Arrays", "Mappings",
                                            "Interactives", "Obj"], [int(c) for c, _ in pairs]))))
        (_, before), (_, after) = totals
        # The master copy and its clone, each holding its array.
        self.assertEqual(after["Objects"], before["Objects"] + 2)
        self.assertEqual(after["Arrays"], before["Arrays"] + 2)
        self.assertTrue(out.endswith("*Bad argument 1 to memory_info()\n"), out)

    def test_memory_info_of_one_object_counts_a_shared_program_once(self):
        self.world.write("obj/x.c", "string text; void create() { text = \"abc\" + \"def\"; }\n")
        out = self.run_test("obmem", r'''
object load_it() { call_other("/obj/x", "text"); return find_object("/obj/x"); }
void run() {
    object master, clone;
    master = load_it();
    clone = clone_object("/obj/x");
    write(memory_info(master) + " " + memory_info(clone) + "\n");
    debug_info(1, clone);
}
''')
        master, clone = map(int, out.splitlines()[0].split())
        size = int(re.search(r"^total size (\d+)$", out, re.M).group(1))
        self.assertEqual(master - clone, size, out)

    def test_mud_status_driver_report(self):
        out = self.run_test("status", "void run() { mud_status(1); }\n")
        self.assertTrue(out.startswith("Open-file-test succeeded.\ncurrent working directory: %s\n\n"
                                       "add_message statistics\n------------------------------\n"
                                       % self.world.mudlib), out)
        self.assertRegex(out, r"Calls to add_message: \d+   Packets: \d+   Average packet size: "
                              r"\d+\.\d{6}\n\n")
        order = ["Hash table of living objects:", "Function cache information", "Swap information:",
                 "Object name hash table status:", "Obj table overhead:", "Heart beat information:",
                 "Shared string hash table:"]
        positions = [out.find(line) for line in order]
        self.assertNotIn(-1, positions, out)
        self.assertEqual(positions, sorted(positions), out)
        self.assertFalse(os.path.exists(os.path.join(self.world.mudlib, ".orvik_test_file")))

    def test_mud_status_reports_a_failed_open_file_test(self):
        os.mkdir(os.path.join(self.world.mudlib, ".orvik_test_file"))
        out = self.run_test("status", "void run() { mud_status(1); }\n")
        self.assertTrue(out.startswith("Open file test failed: Is a directory\n"), out)

    def test_malloc_status(self):
        out = self.run_test("malloc", "void run() { malloc_status(); }\n")
        m = re.match(r"using wrapped malloc:\n\n#alloc calls: +(\d+)\n#free calls: +(\d+)\n"
                         r"#alloc - #free: +(\d+)\n#realloc calls: +(\d+)\n", out)
        self.assertIsNotNone(m, out)
        allocs, frees, live, _ = map(int, m.groups())
        self.assertEqual(allocs - frees, live)
        self.assertGreater(live, 0)


if __name__ == "__main__":
    unittest.main()
