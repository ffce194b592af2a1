"""Save files and call-outs on the real driver."""
import os
import resource
import signal
import subprocess
import unittest

from world import DRIVER, World

# The object whose variables are saved: one of every kind of value.
SAVED = r'''
int n, zero, neg;
float f;
string s, nl, back;
mixed *nested, *empty;
mapping m;
object o;
static int st;
void create() { st = 9; }
void fill() {
    n = 5; neg = -5; f = 1.5;
    s = "x\"y"; nl = "a\nb"; back = "back\\slash";
    nested = ({ 1, ({ "two", ({ }) }), 2.25, -3 });
    empty = ({ });
    m = ([ "k": ({ 1, 2 }) ]);
    o = this_object();
    st = 77;
}
int save(string file, int zeros) { return save_object(file, zeros); }
int restore(string file, int keep) { return restore_object(file, keep); }
mixed query(string what) {
    switch (what) {
    case "n": return n; case "zero": return zero; case "neg": return neg; case "f": return f;
    case "s": return s; case "nl": return nl; case "back": return back;
    case "nested": return nested; case "empty": return empty; case "m": return m;
    case "o": return o; case "st": return st;
    }
}
void set(string what, mixed v) {
    switch (what) {
    case "n": n = v; break; case "nested": nested = v; break; case "s": s = v; break;
    }
}
'''

SAVED_TEXT = ('#obj/saved.c\n'
              'n 5\n'
              'neg -5\n'
              'f 1.500000\n'
              's "x\\"y"\n'
              'nl "a\rb"\n'
              'back "back\\\\slash"\n'
              'nested ({1,({"two",({}),}),2.250000,-3,})\n'
              'empty ({})\n'
              'm (["k":({1,2,}),])\n'
              'o \n')


class World_(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.world.write("obj/saved.c", SAVED)
        os.makedirs(os.path.join(self.world.mudlib, "save"))

    def tearDown(self):
        self.world.close()

    def path(self, name):
        return os.path.join(self.world.mudlib, name)

    def read(self, name):
        """A file's text exactly, carriage returns included."""
        with open(self.path(name), newline="") as f:
            return f.read()

    def run_test(self, source, **kwargs):
        self.world.write("t/case.c", source)
        result = self.world.run("-fcase", **kwargs) if not kwargs else self.run_limited(**kwargs)
        lines = [l[1:] for l in result.stderr.splitlines(keepends=True) if l.startswith("]")]
        return result, "".join(lines)

    def run_limited(self, file_size):
        def limit():
            # Writing past the limit must fail with EFBIG instead of killing the driver.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
        return subprocess.run([DRIVER, self.world.config, "-N", "-fcase"], cwd=self.world.dir,
                              capture_output=True, text=True, timeout=60, preexec_fn=limit)

    def check(self, source, expected):
        result, out = self.run_test(source)
        self.assertEqual(out, expected, result.stderr + self.world.debug_log())
        return result


class SaveFiles(World_):
    def test_text_of_every_kind_of_value(self):
        self.check(r'''
void run() {
    object ob = clone_object("/obj/saved");
    ob->fill();
    write(ob->save("save/plain", 0) + " " + ob->save("/save/zeros", 1) + "\n");
}
''', "1 1\n")
        # Zeros are left out unless asked for; static variables never appear; an object
        # has an empty text.
        self.assertEqual(self.read("save/plain.o"), SAVED_TEXT)
        self.assertEqual(self.read("save/zeros.o"),
                         SAVED_TEXT.replace("n 5\n", "n 5\nzero 0\n"))
        self.assertFalse(os.path.exists(self.path("save/plain.o.tmp")))

    def test_round_trip_restores_every_value(self):
        result = self.check(r'''
void run() {
    object a = clone_object("/obj/saved"), b = clone_object("/obj/saved");
    mixed v, nl, m;
    a->fill();
    a->save("/save/a", 0);
    b->set("n", 99);
    write(b->restore("/save/a", 0) + "\n");
    v = b->query("nested");
    nl = b->query("nl");
    m = b->query("m");
    write(b->query("n") + " " + b->query("neg") + " " + b->query("f") + " " + b->query("s")
          + " " + b->query("back") + " " + (nl == "a\nb") + "\n");
    write(v[0] + " " + v[1][0] + " " + sizeof(v[1][1]) + " " + v[2] + " " + v[3] + " "
          + sizeof(b->query("empty")) + " " + m["k"][1] + "\n");
    write(b->query("o") + " " + b->query("st") + " " + b->query("zero") + "\n");
    b->save("/save/b", 0);
}
''', "1\n5 -5 1.500000 x\"y back\\slash 1\n1 two 0 2.250000 -3 0 2\n0 9 0\n")
        self.assertIn("Object obj/saved#1 restored from save/a.o.\n", result.stdout)
        # Saving what was restored gives the same text, byte for byte, except the object,
        # which came back as 0.
        self.assertEqual(self.read("save/b.o"), SAVED_TEXT.replace("o \n", ""))

    def test_hand_written_file(self):
        # CR LF line ends, a comment, a variable the program lacks, a static variable, a
        # last line without its line end, and texts the writer would not produce.
        with open(self.path("save/hand.o"), "wb") as f:
            f.write(b'#written by hand\r\n'
                    b'gone 12\r\n'
                    b'st 1000\r\n'
                    b'n -42\r\n'
                    b'neg 17abc\r\n'
                    b'f 2.5\r\n'
                    b'nested ({"a\\\\b\\"c\rd",(["x":-1,"y":({}),]),7.,junk,,})\r\n'
                    b's "no newline at the end"')
        self.check(r'''
void run() {
    object b = clone_object("/obj/saved");
    mixed *v;
    b->set("n", 1);
    write(b->restore("save/hand.c", 0) + " " + b->query("n") + " " + b->query("neg") + " "
          + b->query("f") + " " + b->query("st") + " " + b->query("s") + "\n");
    v = b->query("nested");
    write(sizeof(v) + " " + (v[0] == "a\\b\"c\nd") + " " + v[1]["x"] + " " + sizeof(v[1]["y"])
          + " " + (v[2] == 7.0) + " " + v[3] + " " + v[4] + "\n");
}
''', "1 -42 17 2.500000 9 no newline at the end\n5 1 -1 0 1 0 0\n")

    def test_missing_empty_and_non_regular_files_read_nothing(self):
        open(self.path("save/empty.o"), "w").close()
        os.mkfifo(self.path("save/fifo.o"))
        os.mkdir(self.path("save/dir.o"))
        self.check(r'''
void run() {
    object b = clone_object("/obj/saved");
    b->set("n", 3);
    write("" + b->restore("save/none", 0) + b->restore("save/empty", 0) + b->restore("save/fifo", 0)
          + b->restore("save/dir", 0) + " " + b->query("n") + "\n");
}
''', "0000 3\n")

    def test_malformed_files(self):
        bad_array = "*restore_object(): Illegal array format.\n"
        bad_mapping = "*restore_object(): Illegal mapping format.\n"
        bad_file = "*restore_object(): Illegal file format.\n"
        cases = [
            ("a ({1,2", bad_array),
            ("a ({1,2,}", bad_array),
            ('a ({"open,})', bad_array),
            ("a ({({1,}x,})", bad_array),
            ('a (["k":1', bad_mapping),
            ('a (["k",])', bad_mapping),          # a key without its value
            ('a (["k":({1,}),"j":(["x"', bad_mapping),
            ("a " + "({" * 1000000, bad_array),    # far deeper than the limit, no crash
            ("a " + "({" * 26 + "})," * 25 + "})", bad_array),
            ("a " + "({" * 25 + "})," * 24 + "})", "ok\n1"),
            ("a ({1,})trailing", "ok\n1"),
            ("novalue", bad_file),
            ("x" * 100 + " 1", bad_file),
            ("x" * 99 + " 1", "ok\n0"),          # an unknown name of the longest kind
        ]
        # The line before the bad one stays restored; a bad value leaves its variable 0.
        source = r'''
mixed a, n;
void run() {
    string err = catch(restore_object("save/bad"));
    write(err ? err : "ok\n");
    write(sizeof(a) + " " + n + "\n");
}
'''
        for line, expected in cases:
            with self.subTest(line=line[:40]):
                with open(self.path("save/bad.o"), "w") as f:
                    f.write("n 1\n" + line + "\n")
                if expected.startswith("*"):
                    expected += "0"
                self.check(source, expected + " 1\n")
        # A string whose closing quote is missing loses its last character.
        for text, expected in (('"', ""), ('"\\', ""), ('"ab', "a"), ('"a\\"', "a"), ('"a\\""', 'a"')):
            with self.subTest(text=text):
                with open(self.path("save/bad.o"), "w") as f:
                    f.write("n " + text + "\n")
                self.check(source, "ok\n0 " + expected + "\n")

    def test_nesting_limit_when_saving(self):
        with open(self.path("save/deep.o"), "w") as f:
            f.write("old\n")
        self.check(r'''
mixed *make(int levels) { mixed *v = ({ }); while (--levels > 0) v = ({ v }); return v; }
void run() {
    object ob = clone_object("/obj/saved");
    ob->set("nested", make(25));
    write(ob->save("save/ok", 0) + "\n");
    ob->set("nested", make(26));
    write(catch(ob->save("save/deep", 0)));
}
''', "1\n*Mappings and/or arrays nested too deep (25) for save_object\n")
        self.assertIn("nested " + "({" * 25 + "})" + ",})" * 24 + "\n", self.read("save/ok.o"))
        self.assertEqual(self.read("save/deep.o"), "old\n")
        self.assertFalse(os.path.exists(self.path("save/deep.o.tmp")))

    def test_failed_saves_keep_the_old_file(self):
        for name in ("full", "dir", "tmpdir"):
            with open(self.path("save/%s.o" % name), "w") as f:
                f.write("n 1\n")
        os.remove(self.path("save/dir.o"))
        os.mkdir(self.path("save/dir.o"))          # the rename over it fails
        os.mkdir(self.path("save/tmpdir.o.tmp"))   # the temporary file cannot be opened
        result, out = self.run_test(r'''
string big() { string t = "0123456789"; int i; for (i = 0; i < 10; i++) t += t; return t; }
void run() {
    object ob = clone_object("/obj/saved");
    ob->set("s", big());
    write(ob->save("save/full", 0) + "\n");
    ob->set("s", "small");
    write(ob->save("save/dir", 0) + "\n");
    write(catch(ob->save("save/tmpdir", 0)));
    write(catch(ob->save("../outside", 0)));
    write(catch(ob->save("save/a b", 0)));
}
''', file_size=4096)
        self.assertEqual(out, "Failed to completely save file. Disk could be full.\n"
                              "Failed to save to file. Disk could be full.\n"
                              "0\n"
                              "Failed to save object!\n"
                              "0\n"
                              "*Could not open save/tmpdir.o.tmp for a save.\n"
                              "*Denied write permission in save_object().\n"
                              "*Denied write permission in save_object().\n",
                         result.stderr + self.world.debug_log())
        self.assertIn("Failed to rename save/dir.o.tmp to save/dir.o\n", result.stdout)
        self.assertEqual(self.read("save/full.o"), "n 1\n")
        self.assertFalse(os.path.exists(self.path("save/full.o.tmp")))
        self.assertTrue(os.path.isdir(self.path("save/dir.o")))
        self.assertFalse(os.path.exists(self.path("outside.o")))

    def test_master_refusals(self):
        self.world.write("secure/master.c", self.world.read("secure/master.c") + r'''
int valid_write(string path, object ob, string fun) { write("write " + path + " " + fun + "\n"); return path != "/save/no"; }
int valid_read(string path, object ob, string fun) { write("read " + path + " " + fun + "\n"); return path != "save/no"; }
''')
        self.check(r'''
void run() {
    write(catch(save_object("save/no")));
    write(catch(restore_object("save/no")));
    write(save_object("save/yes") + " " + restore_object("save/yes") + "\n");
}
''', "write /save/no save_object\n*Denied write permission in save_object().\n"
     "read save/no restore_object\n*Denied read permission in restore_object().\n"
     "write /save/yes save_object\nread save/yes restore_object\n1 1\n")


CALL_OUTS = r'''
string log = "";
void note(string s) { log += s + " "; }
void a() { note("a"); call_out("again", 1); }
void b() { note("b"); }
void c() { note("c"); }
void again() { note("again"); }
void args(mixed x, mixed y, mixed z) { note("args:" + x + y + z + ":" + origin()); }
void zero(mixed x) { note("zero:" + x + ":" + this_player()); }
void bad() { note("bad"); error("boom\n"); }
void removed() { note("removed"); }
void finish() { write(log + "\n"); shutdown(0); }
int run() {
    mixed info;
    call_out("finish", 2);
    call_out("a", 1);
    call_out("b", 1);
    call_out("c", 1);
    call_out("zero", 0);
    call_out("args", 1, 1, 2, 3);
    call_out("bad", 1);
    call_out("nosuch", 1);
    call_out("removed", 1);
    clone_object("/obj/gone")->start();
    write(find_call_out("finish") + " " + remove_call_out("removed") + " "
          + remove_call_out("removed") + " " + find_call_out("never") + "\n");
    write(catch(call_out(":x", 1)));
    info = call_out_info();
    write(sizeof(info) + " " + (info[0][0] == this_object()) + " " + info[0][1] + " "
          + info[0][2] + " " + info[2][1] + " " + info[2][3] + " " + info[7][1] + " "
          + info[7][2] + "\n");
    return 1;
}
'''

GONE = r'''
void ping() { "/t/case"->note("ping"); }
void start() { call_out("ping", 1); destruct(this_object()); }
'''


class CallOuts(World_):
    def test_order_arguments_removal_and_errors(self):
        self.world.write("obj/gone.c", GONE)
        result = self.check(CALL_OUTS,
                            "2 1 -1 -1\n"
                            "*Illegal function name in call_out: :x\n"
                            "8 1 nosuch 1 args 1 finish 2\n"
                            # The newest of those due together runs first; an error stops
                            # only its own call-out; a call-out made while they run waits
                            # for a later pass; the destructed clone's is dropped.
                            "bad args:123:16 zero:0:0 c b a \n")
        self.assertEqual(result.returncode, 0)
        log = self.world.debug_log()
        self.assertIn("boom\n", log)
        self.assertIn("Error in call out.\n", log)


if __name__ == "__main__":
    unittest.main()
