"""Program swapping on the real driver: programs and line numbers go to the swap file and
come back whole; what is never swapped; the file's space; the file's privacy."""
import os
import re
import signal
import socket
import time
import unittest

from world import World, wait_for

LOAD = "object load(string file) { call_other(file, \"??\"); return find_object(file); }\n"
BOOM = "void boom() { error(\"boom\\n\"); }\n"

BASE = "int twice(int x) { return 2 * x; }\n" + BOOM
# Its boom fails on line 14.
THING = """\
inherit "/obj/base";
string *words;
void create() { words = ({ "alpha", "beta" }); }
string kind(string s) {
    switch (s) {
    case "apple": return "fruit";
    case "leek": return "vegetable";
    }
    return "unknown";
}
mixed report() { return ({ kind("apple"), kind("leek"), kind("pear"), twice(21), words }); }
void boom() {
    int *none;
    none[3] = 1;
}
"""


def freed(out):
    """The (bytes, chunks) of every "Freed bytes" line of the swap reports."""
    return [(int(b), int(c)) for b, c in re.findall(r"^Freed bytes: +(\d+) \((\d+) chunks\)$", out, re.M)]


class Swap(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.swap_file = os.path.join(self.world.mudlib, "swap.%s.%d" % (socket.gethostname()[:50],
                                                                         self.world.port))

    def tearDown(self):
        self.world.close()

    def configure(self, old, new):
        with open(self.world.config) as f:
            text = f.read()
        self.assertIn(old, text)
        with open(self.world.config, "w") as f:
            f.write(text.replace(old, new))

    def run_test(self, name, source, *flags):
        self.world.write("t/%s.c" % name, source)
        result = self.world.run(*flags, "-f" + name)
        self.assertEqual(result.returncode, 0, result.stderr + self.world.debug_log())
        return "".join(l[1:] for l in result.stderr.splitlines(keepends=True) if l.startswith("]"))

    def connect(self):
        """A connection to the user port, which opens just after the driver says so."""
        deadline = time.monotonic() + 30
        while True:
            try:
                return socket.create_connection(("127.0.0.1", self.world.port))
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def test_a_swapped_program_comes_back_whole(self):
        # Calls, the disassembly and the line numbers of an error report are the same
        # before and after; swapping it again after a call writes nothing new.
        self.world.write("obj/base.c", BASE)
        self.world.write("obj/thing.c", THING)
        out = self.run_test("whole", LOAD + """\
void run() {
    object ob;
    ob = load("/obj/thing");
    dump_prog(ob, 1, "/before.dump");
    write(replace_string(sprintf("%O\\n", ob->report()), "\\n", " ") + "\\n");
    catch(ob->boom());
    write("swap " + swap(ob) + "\\n");
    debug_info(1, ob);
    write(replace_string(sprintf("%O\\n", ob->report()), "\\n", " ") + "\\n");
    write("swap " + swap(ob) + "\\n");
    catch(ob->boom());
    write("swap " + swap(ob) + "\\n");
    dump_prog(ob, 1, "/after.dump");
}
""", "-d", "-d")
        report = out.splitlines()[1] + "\n"
        self.assertIn('"vegetable"', report)
        self.assertEqual(out, "Dumping to before.dump ...]done.\n" + report + "swap 1\nSwapped\n" + report +
                         "swap 1\nswap 1\nDumping to after.dump ...]done.\n")
        before, after = (self.world.read(name) for name in ("before.dump", "after.dump"))
        self.assertIn("twice", before)
        self.assertEqual(after, before)
        log = self.world.debug_log()
        # The lines of the two reports that concern the swapped program.
        traces = re.findall(r"^caught: .*\n(?:(?:program: |'|arguments|locals|Unswap ).*\n)*", log, re.M)
        traces = ["".join(l for l in t.splitlines(True) if "thing" in l) for t in traces]
        self.assertEqual(len(traces), 2, log)
        self.assertIn("program: obj/thing.c, object: obj/thing line 14\n", traces[0])
        self.assertEqual(traces[1], traces[0])
        # The image went out once: the later swaps found its place.
        self.assertEqual(log.count("locate_out:"), 1, log)

    def test_the_pre_decoded_form_is_made_by_the_first_call(self):
        # A program loaded, or read back from the swap file, is without it and counts
        # less; the first call makes it, and memory_info counts it, for the object and in
        # all. A swap drops it with the block.
        self.world.write("obj/plain.c", "int twice(int x) { return 2 * x; }\n")
        out = self.run_test("lazy", LOAD + """\
void run() {
    object ob;
    int total, loaded, called, counted, swapped, back;
    ob = load("/obj/plain");
    total = memory_info();
    loaded = memory_info(ob);
    ob->twice(1);
    called = memory_info(ob);
    counted = memory_info() - total == called - loaded;
    swapped = swap(ob);
    back = memory_info(find_object("/obj/plain"));
    ob->twice(1);
    write(sprintf("%d %d %d %d %d\\n", called > loaded, counted, swapped, back == loaded,
                  memory_info(ob) == called));
}
""")
        self.assertEqual(out, "1 1 1 1 1\n")

    def test_what_is_never_swapped(self):
        # A clone, a program shared by clones, an inherited program and an object with a
        # heart beat stay, though their line numbers go out; so does a program that is
        # running, reached by a call, a function value or a call-out.
        self.world.write("obj/plain.c", BOOM)
        self.world.write("obj/shared.c", BOOM)
        self.world.write("obj/base.c", BOOM)
        self.world.write("obj/derived.c", 'inherit "/obj/base";\n')
        self.world.write("obj/beat.c", BOOM + "void create() { set_heart_beat(1); }\nvoid heart_beat() { }\n")
        self.world.write("obj/helper.c", "int swap_it(object ob) { return swap(ob); }\n")
        self.world.write("obj/caller.c", """\
int via_call() { return "/obj/helper"->swap_it(this_object()); }
int via_value(int x) { return via_call(); }
void via_call_out() { write("call-out " + via_call() + "\\n"); shutdown(0); }
void later() { call_out("via_call_out", 0); }
""")
        out = self.run_test("never", LOAD + """\
void try(string label, object ob) {
    catch(ob->boom());
    write(label + " " + swap(ob) + "\\n");
}
int run() {
    object caller, plain;
    mixed f;
    load("/obj/derived");
    try("clone", clone_object("/obj/shared"));
    try("shared", find_object("/obj/shared"));
    try("inherited", find_object("/obj/base"));
    try("heart beat", load("/obj/beat"));
    write("self " + swap(this_object()) + "\\n");
    write("caller " + "/obj/helper"->swap_it(this_object()) + "\\n");
    caller = load("/obj/caller");
    write("call " + caller->via_call() + "\\n");
    f = (: caller, "via_value" :);
    write("value " + (*f)(1) + "\\n");
    plain = load("/obj/plain");
    write("idle " + swap(plain) + "\\n");
    write("again " + swap(plain) + "\\n");
    caller->later();
    return 1;
}
""", "-d", "-d")
        self.assertEqual(out, "clone 0\nshared 0\ninherited 0\nheart beat 0\nself 0\ncaller 0\n"
                              "call 0\nvalue 0\nidle 1\nagain 0\ncall-out 0\n")
        log = self.world.debug_log()
        for name, program, reason in [(r"obj/shared#\d+", "obj/shared.c", "heart beat or cloned"),
                                      ("obj/shared", "obj/shared.c", "inherited or interactive"),
                                      ("obj/base", "obj/base.c", "inherited or interactive"),
                                      ("obj/beat", "obj/beat.c", "heart beat or cloned")]:
            self.assertRegex(log, r"Swap object %s \(ref \d+\)\nSwap line numbers for %s\n"
                                  r"  object not swapped - %s\.\n" % (name, program, reason))

    def test_an_interactive_object_is_never_swapped(self):
        self.world.write("secure/master.c", self.world.read("secure/master.c") + LOAD +
                         "object connect() { return load(\"/obj/solo\"); }\n")
        self.world.write("obj/solo.c", "void logon() { }\n")
        self.world.write("t/inter.c", """\
int run() { set_heart_beat(1); return 1; }
void heart_beat() {
    object solo;
    solo = find_object("/obj/solo");
    if (!solo) return;
    if (!interactive(solo)) return;
    write("solo " + swap(solo) + "\\n");
    shutdown(0);
}
""")
        with self.world.running("inter", "-d", "-d") as proc:
            wait_for(proc, "Setting up IPC on port %d.\n" % self.world.port)
            with self.connect():
                wait_for(proc, "]solo 0\n")
        self.assertRegex(self.world.debug_log(), r"Swap object obj/solo \(ref \d+\)\n"
                                                 r"(Swap line numbers for obj/solo.c\n)?"
                                                 r"  object not swapped - inherited or interactive\.\n")

    def test_time_to_swap_zero_switches_it_off(self):
        self.configure("time to swap : 900\n", "time to swap : 0\n")
        self.world.write("obj/plain.c", BOOM)
        out = self.run_test("off", LOAD + """\
void run() {
    object ob;
    ob = load("/obj/plain");
    write("swap " + swap(ob) + "\\n");
    catch(ob->boom());
    mud_status(1);
}
""")
        self.assertTrue(out.startswith("swap 0\n"), out)
        self.assertIn("Swap information:\n-------------------------\n"
                      "Progs swapped:                0\nLinenum bytes:                0\n"
                      "Total bytes swapped:          0\nNo swap file\n", out)
        self.assertIn("program: obj/plain.c, object: obj/plain line 1\n", self.world.debug_log())

    def test_space_is_merged_given_back_at_the_end_and_reused(self):
        # Three programs compiled one after another leave three line-number blocks of one
        # size s at the end of the file; freeing them goes through the free list.
        for name in ("x1", "x2", "x3"):
            self.world.write("obj/%s.c" % name, "int value;\n")
        self.world.write("obj/big.c", "".join("int v%d;\n" % i for i in range(40)))
        out = self.run_test("space", LOAD + """\
int beats;
int run() {
    load("/obj/x1"); load("/obj/x2"); load("/obj/x3");
    destruct(find_object("/obj/x1"));
    destruct(find_object("/obj/x2"));
    set_heart_beat(1);
    return 1;
}
void heart_beat() {
    // Destructed objects are freed after the pass that destructed them.
    if (++beats == 2) {
        mud_status(1);
        destruct(find_object("/obj/x3"));
    } else if (beats == 3) {
        mud_status(1);
        load("/obj/big");
        mud_status(1);
        shutdown(0);
    }
}
""")
        (two, chunks_two), (three, chunks_three), after_big = freed(out)
        # Two neighbouring blocks: one record.
        self.assertEqual(chunks_two, 1, out)
        # The last block too: the record reaches the logical end, which moves back to its
        # start, so a larger table then fits there without leaving any free space.
        self.assertEqual((three, chunks_three), (3 * two // 2, 1), out)
        self.assertEqual(after_big, (0, 0), out)

    def test_the_swap_file_is_private(self):
        # While in use it has no name (the file efuns cannot reach it) and mode 0600.
        name = os.path.basename(self.swap_file)
        self.world.write("obj/plain.c", "")
        self.world.write("t/private.c", LOAD + """\
int run() {
    write("swap " + swap(load("/obj/plain")) + "\\n");
    write("size " + file_size("/%s") + " listed " + member_array("%s", get_dir("/")) + "\\n");
    return 1;
}
""" % (name, name))
        with self.world.running("private") as proc:
            wait_for(proc, "]swap 1\n")
            wait_for(proc, "]size -1 listed -1\n")
            fds = "/proc/%d/fd" % proc.pid
            held = [fd for fd in os.listdir(fds) if os.readlink(os.path.join(fds, fd)) == self.swap_file + " (deleted)"]
            self.assertEqual(len(held), 1, os.listdir(fds))
            self.assertEqual(os.stat(os.path.join(fds, held[0])).st_mode & 0o777, 0o600)
            wait_for(proc, "Setting up IPC on port %d.\n" % self.world.port)
            proc.send_signal(signal.SIGHUP)
            self.assertEqual(proc.wait(timeout=30), 0)
        self.assertFalse(os.path.lexists(self.swap_file))

    def test_an_existing_file_or_link_of_its_name_is_refused(self):
        outside = os.path.join(self.world.dir, "outside")
        self.world.write("obj/plain.c", "")
        self.world.write("t/refused.c", LOAD + """\
void run() {
    write("swap " + swap(load("/obj/plain")) + "\\n");
    mud_status(1);
}
""")
        for kind in ("link", "file"):
            with self.subTest(kind):
                with open(outside, "w") as f:
                    f.write("untouched\n")
                if kind == "link":
                    os.symlink(outside, self.swap_file)
                else:
                    with open(self.swap_file, "w") as f:
                        f.write("planted\n")
                result, out = self.world.test("refused")
                self.assertTrue(out.startswith("swap 0\n"), out)
                self.assertIn("No swap file\n", out)
                self.assertEqual(os.path.islink(self.swap_file), kind == "link")
                self.assertEqual(self.world.read("../outside"), "untouched\n")
                os.unlink(self.swap_file)


if __name__ == "__main__":
    unittest.main()
