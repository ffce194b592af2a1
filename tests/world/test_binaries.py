"""The compiled-program cache on the real driver: what makes a cached program stale, damaged
files falling back to compiling, the inherit-first loop, string switches across runs, the
master's veto, and the folder no file efun may write to."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from world import DRIVER, SOURCE, World, WorldCase, free_port

# A program with the pragma that includes one file before it and one after, inherits
# another cached program, and holds a string switch with a dozen labels and the two loop
# shortcuts whose patterns the loader checks.
EARLY = '#define EARLY "early"\n'
DEFS = '#define GREETING "hi"\n'
BASE = '#pragma save_binary\nint base_value = 5;\nint query_base() { return base_value; }\n'
LABELS = ["apple", "carrot", "salmon", "oak", "rose", "iron", "wren", "lark", "trout",
          "pear", "fern", "tin"]
CASES = "".join('    case "%s": return "%d";\n' % (w, i) for i, w in enumerate(LABELS))
CALLS = "".join('    out += kind("%s");\n' % w for w in LABELS)
THING = '''#include "/include/early.h"
#pragma save_binary
#include <defs.h>
inherit "/obj/base";

string kind(mixed s) {
    switch (s) {
%s    case 0: return "nothing";
    default: return "?";
    }
}
int loops() { int i, s; for (i = 0; i < 10; i++) s += i; while (i--) s++; return s; }
string query() {
    string out;
    out = GREETING + " " + EARLY + " " + query_base() + " " + loops() + " " + kind(0) + kind("x");
%s    return out;
}
''' % (CASES, CALLS)
EXPECTED = "hi early 5 55 nothing?" + "".join(str(i) for i in range(len(LABELS))) + "\n"
# Shared strings are compared by address in a string switch. Before the first run compiles
# the program, the labels' shared strings are made here in reverse order (a call-out's
# function name is a shared string; explode's pieces are not yet): their order by address
# then differs from the second run's, which makes them in table order as it loads.
TEST = '''
void run() {
    string *words;
    int i;
    if (file_size("/binaries/obj/thing.b") < 0) {
        words = explode("%s", " ");
        for (i = sizeof(words) - 1; i >= 0; i--) call_out(words[i], 1000);
    }
    write(call_other("/obj/thing", "query") + "\\n");
}
''' % " ".join(LABELS)

LOADED_FROM_CACHE = (" loading binary obj/thing.c ... missing inherited prog.\n"
                     " loading binary obj/base.c ... done.\n"
                     " loading binary obj/thing.c ... done.\n")


def cached_world(binaries="/binaries"):
    world = World()
    with open(world.config) as f:
        config = f.read()
    with open(world.config, "w") as f:
        f.write(config.replace("save binaries directory : /binaries\n",
                               "save binaries directory : %s\n" % binaries))
    world.write("secure/master.c", world.read("secure/master.c") +
                'int valid_save_binary(string name) { return strsrch(name, "nosave") < 0; }\n')
    os.makedirs(os.path.join(world.mudlib, binaries.lstrip("/")))
    world.write("include/early.h", EARLY)
    world.write("include/defs.h", DEFS)
    world.write("obj/base.c", BASE)
    world.write("obj/thing.c", THING)
    world.write("t/cache.c", TEST)
    return world


def run(world, *args, driver=DRIVER, env=None, config=None):
    """Runs the cache test with -c; returns the error stream and what the test wrote (what
    follows the "]" of each user-less write, which may end a line of -c messages)."""
    result = subprocess.run([driver, config or world.config, "-N", "-c", *args, "-fcache"],
                            cwd=world.dir, env=env, capture_output=True, text=True, timeout=60)
    for fault in ("Sanitizer", "runtime error:"):
        if fault in result.stderr:
            raise AssertionError(result.stderr[-3000:])
    out = "".join(l.split("]", 1)[1] for l in result.stderr.splitlines(keepends=True) if "]" in l)
    return result.stderr, out


def touch(path, after):
    """Gives `path` a modification time two seconds after the file `after`'s."""
    t = os.stat(after).st_mtime + 2
    os.utime(path, (t, t))


class Cache(WorldCase):
    def make_world(self):
        return cached_world()

    def mud(self, path):
        return os.path.join(self.world.mudlib, path)

    @property
    def cache(self):
        return self.mud("binaries/obj/thing.b")

    def first_run(self):
        err, out = run(self.world)
        self.assertEqual(out, EXPECTED, err)
        self.assertIn(" compiling obj/thing.c ... saving binary ...  done\n", err)

    def test_an_unchanged_world_loads_from_the_cache(self):
        self.first_run()
        # Written 0600 through a temporary file renamed into place: nothing else is left.
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.cache))), ["base.b", "thing.b"])
        self.assertEqual(os.stat(self.cache).st_mode & 0o777, 0o600)
        # The inherited program is loaded first, then the program is asked for again; the
        # string switch still finds every label although the strings' addresses moved.
        err, out = run(self.world)
        self.assertIn(LOADED_FROM_CACHE, err)
        self.assertNotIn("compiling obj/", err)
        self.assertEqual(out, EXPECTED, err)

    def test_what_makes_a_cached_program_stale(self):
        def replaced_driver():
            d = os.path.join(self.world.dir, "bin")
            os.makedirs(d)
            shutil.copy(DRIVER, d)
            t = os.stat(DRIVER).st_mtime + 60
            os.utime(os.path.join(d, "driver"), (t, t))
            return {"driver": os.path.join(d, "driver")}

        def renamed_file():
            shutil.copy(self.mud("binaries/obj/base.b"), self.cache)

        def truncated(size):
            def cut():
                with open(self.cache, "r+b") as f:
                    f.truncate(size(os.path.getsize(self.cache)))
            return cut

        def flipped(at):
            def flip():
                with open(self.cache, "r+b") as f:
                    data = bytearray(f.read())
                    data[at(len(data))] ^= 0x10
                    f.seek(0)
                    f.write(data)
            return flip

        cases = [
            ("the source", lambda: touch(self.mud("obj/thing.c"), self.cache),
             "out of date (source file newer).\n"),
            ("an include", lambda: touch(self.mud("include/defs.h"), self.cache),
             "out of date (include file newer).\n"),
            ("an include before the pragma", lambda: touch(self.mud("include/early.h"), self.cache),
             "out of date (include file newer).\n"),
            ("the simulated efuns", lambda: touch(self.mud("secure/simul_efun.c"), self.cache),
             "out of date (include file newer).\n"),
            ("an inherited source", lambda: touch(self.mud("obj/base.c"), self.cache),
             "out of date (inherited source newer).\n"),
            ("the configuration", lambda: touch(self.world.config, self.cache),
             "out of date. (config file changed)\n"),
            ("a -D argument", lambda: {"args": ["-DEXTRA"]}, "out of date. (config file changed)\n"),
            ("the driver's executable", replaced_driver, "out of date. (driver changed)\n"),
            ("a renamed cache file", renamed_file, "binary name inconsistent with file.\n"),
            ("a file cut in its header", truncated(lambda n: 10), "out of date (damaged file).\n"),
            ("a file cut in half", truncated(lambda n: n // 2), "out of date (damaged file).\n"),
            ("a file one byte short", truncated(lambda n: n - 1), "out of date (damaged file).\n"),
            ("a bit flipped in the block", flipped(lambda n: n // 3), "out of date (damaged file).\n"),
            ("a bit flipped in the texts", flipped(lambda n: n - 30), "out of date (damaged file).\n"),
            ("a bit flipped in the magic", flipped(lambda n: 1), "out of date. (bad magic number)\n"),
        ]
        for what, change, message in cases:
            with self.subTest(what):
                self.world.close()
                self.world = cached_world()
                self.first_run()
                how = change() or {}
                err, out = run(self.world, *how.get("args", []), driver=how.get("driver", DRIVER))
                self.assertIn(" loading binary obj/thing.c ... " + message, err)
                self.assertIn(" compiling obj/thing.c ... saving binary ", err)
                self.assertEqual(out, EXPECTED, err)

    def test_an_inherited_program_that_changed_under_a_valid_file(self):
        # obj/base.c was edited while its old object stayed loaded, so obj/thing.c was
        # cached with copies of the old tables, later than the edit: only the layout tells.
        self.first_run()
        # The new version is not cached itself, or its newer cache file would tell.
        self.world.write("obj/base.c", "int more, base_value = 5;\nint query_more() { return more; }\n"
                         "int query_base() { return base_value; }\n")
        os.remove(self.mud("binaries/obj/base.b"))
        t = os.stat(self.cache).st_mtime - 10
        os.utime(self.mud("obj/base.c"), (t, t))
        err, out = run(self.world)
        self.assertIn(" loading binary obj/thing.c ... out of date (inherited program changed).\n", err)
        self.assertEqual(out, EXPECTED, err)

    def test_the_driver_found_through_path_and_a_relative_configuration(self):
        # Started by a bare name through PATH, with the configuration named relative to
        # the folder the driver starts in (not the mudlib it changes into).
        self.first_run()
        env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(DRIVER)) + os.pathsep +
                   os.environ.get("PATH", ""))
        err, out = run(self.world, driver="driver", env=env, config="test.cfg")
        self.assertIn(LOADED_FROM_CACHE, err)
        self.assertEqual(out, EXPECTED, err)

    def test_saving_refused(self):
        self.world.write("obj/nosave.c", "#pragma save_binary\nint x;\n")
        # One string longer than a text of the file holds, folded from shorter literals.
        self.world.write("obj/long.c", "#pragma save_binary\nstring s = " +
                         " + ".join('"%s"' % ("y" * 1000) for _ in range(70)) + ";\n")
        self.world.write("t/cache.c", '''
void run() {
    write(catch(call_other("/obj/nosave", "x")) + "\\n");
    write(catch(call_other("/obj/long", "x")));
}
''')
        err, out = run(self.world)
        self.assertEqual(out, "0\n*String to long for save_binary.\n", err)
        self.assertEqual([f for _, _, files in os.walk(self.mud("binaries")) for f in files], [])
        self.assertIn(" compiling obj/nosave.c ... done\n", err)

    def test_file_efuns_cannot_write_the_cache(self):
        world = cached_world("/var/bin")
        try:
            world.write("var/other.txt", "text\n")
            world.write("t/cache.c", "void run() { call_other(\"/obj/base\", \"x\"); }\n")
            run(world)
            cached = os.path.join(world.mudlib, "var", "bin", "obj", "base.b")
            with open(cached, "rb") as f:
                before = f.read()
            # A link an administrator made into the cache is no way in either.
            os.symlink("var/bin/obj", os.path.join(world.mudlib, "link"))
            world.write("t/cache.c", r'''
string show(mixed *values) {
    string s;
    int i;
    s = "";
    for (i = 0; i < sizeof(values); i++) s += values[i] + " ";
    return s + "\n";
}
void run() {
    write(show(({
        write_file("/var/bin/obj/base.b", "x"), write_file("/var/bin/new.b", "x"),
        write_file("var//bin/new.b", "x"), write_file("/link/new.b", "x"),
        write_bytes("/var/bin/obj/base.b", 0, "x"), rm("/var/bin/obj/base.b"),
        rename("/var/bin/obj/base.b", "/var/moved.b"), rename("/var/other.txt", "/var/bin/obj/base.b"),
        rename("/var", "/elsewhere"), rename("/var/bin", "/elsewhere"),
        cp("/var/other.txt", "/var/bin/obj/base.b"), cp("/var/other.txt", "/var/bin/obj"),
        mkdir("/var/bin/new"), rmdir("/var/bin/obj"), rmdir("/var/bin") })));
    write(catch(save_object("/var/bin/saved")));
    write(show(({ read_bytes("/var/bin/obj/base.b", 0, 4), file_size("/link/base.b") > 0,
        write_file("/var/written.txt", "x") })));
}
''')
            err, out = run(world)
            self.assertEqual(out, "0 0 0 0 0 0 1 1 1 1 -2 -2 0 0 0 \n"
                                  "*Denied write permission in save_object().\nMUDB 1 1 \n", err)
            with open(cached, "rb") as f:
                self.assertEqual(f.read(), before)
            self.assertEqual(sorted(os.listdir(os.path.join(world.mudlib, "var", "bin"))), ["obj"])
        finally:
            world.close()


class Demo(unittest.TestCase):
    """The demo world's rooms and what they inherit come from the cache the second time."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvik-demo-cache-")
        demo = os.path.join(SOURCE, "demo")
        shutil.copytree(os.path.join(demo, "mudlib"), os.path.join(self.dir, "mudlib"),
                        ignore=shutil.ignore_patterns("*.o", "*.b", "debug.log"))
        with open(os.path.join(demo, "orvik.cfg")) as f:
            config = re.sub(r"(?m)^port number : .*$", "port number : %d" % free_port(), f.read())
        config = re.sub(r"(?m)^tls .*\n", "", config)  # no certificate here
        with open(os.path.join(self.dir, "orvik.cfg"), "w") as f:
            f.write(config)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def start_up(self):
        """The error stream of a start-up with -c, up to the moment the driver listens."""
        proc = subprocess.Popen([DRIVER, "orvik.cfg", "-N", "-c"], cwd=self.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        lines = []
        try:
            for line in proc.stderr:
                lines.append(line)
                if line.startswith("Setting up IPC on port"):
                    break
        finally:
            proc.kill()
            proc.communicate()
        return "".join(lines)

    def test_rooms_load_from_the_cache(self):
        first = self.start_up()
        self.assertIn(" compiling std/room.c ... saving binary ...  done\n", first)
        second = self.start_up()
        self.assertNotIn("compiling rooms/", second)
        self.assertNotIn("compiling std/", second)
        for room in ("square", "tavern", "garden", "gate"):
            self.assertIn(" loading binary rooms/%s.c ... done.\n" % room, second)


if __name__ == "__main__":
    unittest.main()
