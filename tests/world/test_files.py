"""The file efuns on the real driver: results, errors, refused paths and the master's checks."""
import os
import re
import unittest

from world import World, WorldCase

# The master answers every check and records what it was asked. It refuses the file
# "denied" for everything, and writes to data/three.txt and to w/guard/secret.
MASTER = r'''
string *asked = ({ });
int allowed(string path) { return path != "denied" && path != "/denied"; }
mixed valid_read(string path, object ob, string fun) {
    asked += ({ "r " + fun + " " + path });
    return allowed(path);
}
mixed valid_write(string path, object ob, string fun) {
    asked += ({ "w " + fun + " " + path });
    return allowed(path) && path != "/data/three.txt" && path != "/w/guard/secret";
}
string query_asked() { string s; s = implode(asked, ","); asked = ({ }); return s; }
void log_error(string file, string text) { write_file("/log/errors", file + "|" + text); }
'''

# Each case is an expression; the program writes "<n> <value>" (a caught error as its
# text), newlines shown as \n. `rows` prints a get_dir(..., -1) listing without times.
PROGRAM = r'''
mixed b;
string rows(mixed *v) {
    string s;
    int i;
    s = "";
    for (i = 0; i < sizeof(v); i++) s += v[i][0] + "/" + v[i][1] + "/" + (v[i][2] > 0) + ";";
    return s;
}
string checks(mixed ignored) { return master()->query_asked(); }
string dir(mixed v) { return v ? implode(v, ",") : "0"; }
string deep() {
    string d, s;
    int i;
    for (d = ""; strlen(d) < 200; d += "d");
    for (s = "/data", i = 0; i < 8; i++) s += "/" + d;
    return s;
}
void run() {
    mixed r;
    string err;
    master()->query_asked();
%s
}
'''

CASE = '''    master()->query_asked();
    err = catch(r = (%s));
    write("%d " + replace_string(err ? err : "" + r, "\\n", "\\\\n") + "\\n");
'''


class Files(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.world.write("secure/master.c", self.world.read("secure/master.c") + MASTER)
        self.outside = os.path.join(self.world.dir, "outside")
        os.makedirs(self.outside)
        with open(os.path.join(self.outside, "secret.txt"), "w") as f:
            f.write("secret\n")
        m = self.world.mudlib
        self.world.write("data/three.txt", "one\ntwo\nthree\n")
        self.world.write("data/empty.txt", "")
        self.world.write("data/big.txt", "first\nsecond\n" + "x" * 200000 + "\n")
        self.world.write("data/mid.txt", "m" * 10001)
        self.world.write("data/long.txt", "".join("r%05d\n" % i for i in range(300)))
        for name in ("a b", "a#b", "a:b", "a\nb", "a\x1bb"):
            self.world.write("data/" + name, "odd\n")
        self.world.write("denied", "no\n")
        for name in ("a.c", "b.c", "c.h"):
            self.world.write("data/dir/" + name, "abc"[:("a.c", "b.c", "c.h").index(name) + 1])
        os.makedirs(os.path.join(m, "data/dir/sub"))
        for name in ("abab", "a*b", "ab", "b"):
            self.world.write("data/wild/" + name, "")
        with open(os.path.join(m, "data/nul.bin"), "wb") as f:
            f.write(b"a\0b")
        os.mkfifo(os.path.join(m, "data/fifo"))
        # A sparse file of 3 GB: sizes and offsets beyond 32 bits.
        with open(os.path.join(m, "data/huge"), "wb") as f:
            f.truncate(3 << 30)
        # A directory whose path is longer than any fixed buffer of old.
        self.deep = "/".join(["data"] + ["d" * 200] * 8)
        self.world.write(self.deep + "/f", "")
        os.symlink("/etc", os.path.join(m, "out"))
        os.symlink(os.path.join(self.outside, "secret.txt"), os.path.join(m, "data/outlink.txt"))
        os.symlink("../../outside/made.txt", os.path.join(m, "data/dangle"))
        os.symlink("three.txt", os.path.join(m, "data/inlink.txt"))
        os.makedirs(os.path.join(m, "w"))
        os.symlink(self.outside, os.path.join(m, "w/linkdir"))

    def tearDown(self):
        self.world.close()

    def run_cases(self, name, cases, extra=""):
        """Runs the expressions of `cases` ((expression, expected) pairs) in order."""
        body = "".join(CASE % (expr, i) for i, (expr, _) in enumerate(cases))
        self.world.write("t/%s.c" % name, extra + PROGRAM % body)
        result, out = self.world.test(name)
        lines = out.splitlines()
        for i, (expr, expected) in enumerate(cases):
            with self.subTest(expr):
                found = [l[len("%d " % i):] for l in lines if l.startswith("%d " % i)]
                self.assertEqual(found, [expected], result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def test_refused_paths(self):
        # "..", absolute, ":", "#", blanks, control characters and links out of the mudlib
        # are refused even though the master allows them and the files exist.
        self.run_cases("paths", [
            ('file_size("/data/three.txt")', "14"),
            ('file_size("data/three.txt")', "14"),
            ('file_size("/data/inlink.txt")', "14"),
            ('file_size("/")', "-2"),
            ('file_size("")', "-2"),
            ('file_size("/data/../data/three.txt")', "-1"),
            ('file_size("/data/./three.txt")', "-1"),
            ('file_size("..")', "-1"),
            ('file_size("//etc/passwd")', "-1"),
            ('file_size("/data/a b")', "-1"),
            ('file_size("/data/a#b")', "-1"),
            ('file_size("/data/a:b")', "-1"),
            ('file_size("/data/a\\nb")', "-1"),
            ('read_file("/data/a\x1bb")', "0"),
            ('write_file("/data/new\x1b[2J\x7f", "x")', "0"),
            ('file_size("/out/passwd")', "-1"),
            ('read_file("/out/passwd")', "0"),
            ('read_file("/data/outlink.txt")', "0"),
            ('get_dir("/out/")', "0"),
            ('write_file("/data/dangle", "x")', "0"),
            ('write_file("/w/linkdir/made.txt", "x")', "0"),
            ('cp("/data/three.txt", "/w/linkdir")', "-2"),
            ('rename("/data/empty.txt", "/w/linkdir")', "1"),
            ('file_size("/denied")', "-1"),
            ('read_file("/denied")', "0"),
            ('checks(file_size("/denied"))', "r file_size /denied"),
        ])
        self.assertEqual(os.listdir(self.outside), ["secret.txt"])
        self.assertFalse([n for n in os.listdir(os.path.join(self.world.mudlib, "data")) if "new" in n])
        self.assertTrue(os.path.exists(os.path.join(self.world.mudlib, "data/empty.txt")))

    def test_reading(self):
        self.run_cases("reading", [
            ('read_file("/data/three.txt")', r"one\ntwo\nthree\n"),
            ('read_file("/data/three.txt", 2, 1)', r"two\n"),
            ('read_file("/data/three.txt", 3)', r"three\n"),
            ('read_file("/data/three.txt", 0, 2)', r"one\ntwo\n"),
            ('read_file("/data/three.txt", 4)', "0"),
            ('read_file("/data/three.txt", 5)', "0"),
            ('read_file("/data/three.txt", 1, -1)', "0"),
            ('read_file("/data/three.txt", 1, "x")',
             r'*Bad argument 3 to read_file()\nExpected: number Got: "x".\n'),
            ('read_file("/data/empty.txt")', "0"),
            ('read_file("/data/big.txt")', "0"),
            ('read_file("/data/big.txt", 1, 2)', r"first\nsecond\n"),
            ('read_file("/data/big.txt", 3, 1)', "0"),
            ('read_file("/data/dir")', "0"),
            ('read_file("/data/fifo")', "0"),
            ('read_file("/data/missing")', "0"),
            ('read_bytes("/data/three.txt", -6)', r"three\n"),
            ('read_bytes("/data/three.txt", 4, 3)', "two"),
            ('read_bytes("/data/three.txt", 10, 100)', r"ree\n"),
            ('read_bytes("/data/three.txt", 14)', "0"),
            ('read_bytes("/data/three.txt", -100)', "0"),
            ('read_bytes("/data/three.txt", 0, -1)', "0"),
            ('read_bytes("/data/nul.bin")', "a"),
            ('read_bytes("/data/fifo")', "0"),
            ('read_bytes("/data/big.txt")', r"*Transfer exceeded maximum allowed number of bytes.\n"),
            ('read_bytes("/data/three.txt", 0, 10001)', r"*Transfer exceeded maximum allowed number of bytes.\n"),
            ('sizeof(read_buffer("/data/nul.bin"))', "3"),
            ('sizeof(b = read_buffer("/data/three.txt", 4, 3))', "3"),
            ('read_buffer(b)', "two"),
            ('write_buffer(b, -1, "X")', "1"),
            ('write_buffer(b, 2, "XY")', "0"),
            ('read_buffer(b, 1)', "wX"),
            ('read_buffer("/data/missing")', "0"),
            ('file_size("/data/dir")', "-2"),
            ('file_size("/data/missing")', "-1"),
            ('file_size("/data/huge")', "2147483647"),
            ('stat("/data/huge")[0]', "2147483647"),
            ('rows(get_dir("/data/huge", -1))', "huge/2147483647/1;"),
            ('write_bytes("/data/huge", -1, "Z")', "1"),
            ('read_bytes("/data/huge", -1, 1)', "Z"),
            ('read_bytes("/data/huge", -3, 2)', ""),
            ('checks(read_file("/data/three.txt")) + checks(read_bytes("/data/three.txt"))',
             "r read_file /data/three.txtr read_bytes /data/three.txt"),
        ])

    def test_writing(self):
        m = self.world.mudlib
        self.run_cases("writing", [
            ('write_file("/w/new.txt", "a\\n")', "1"),
            ('write_file("w/new.txt", "b\\n")', "1"),
            ('read_file("/w/new.txt")', r"a\nb\n"),
            ('write_file("/denied", "x")', "0"),
            ('write_file("/data/three.txt", "x")', "0"),
            ('write_file("/data/dir", "x")',
             r'*Wrong permissions for opening file data/dir for append.\n"Is a directory"\n'),
            ('write_bytes("/w/bytes", 0, 0x12345678)', "1"),
            ('write_bytes("/w/bytes", 4, "cd")', "1"),
            ('write_bytes("/w/bytes", 2, "ab")', "1"),
            ('write_bytes("/w/bytes", -1, "Z")', "1"),
            ('write_bytes("/w/bytes", 7, "x")', "0"),
            ('write_bytes("/w/bytes", -8, "x")', "0"),
            ('write_bytes("/w/bytes", 0, 0)', r"*Bad argument 3 to write_bytes()\n"),
            ('write_bytes("/w/bytes", 0, ({ }))',
             r"*Bad argument 3 to write_bytes()\nExpected: number or string or buffer Got: ({ }).\n"),
            ('write_bytes("/w/bytes", 0, read_file("/data/mid.txt"))', "0"),
            ('write_buffer("/w/buf", 0, read_buffer("/data/three.txt", 0, 3))', "1"),
            ('write_buffer("/w/buf", 3, 65)', "1"),
            ('checks(write_bytes("/w/bytes", 0, "q"))', "w write_bytes /w/bytes"),
            ('checks(write_buffer("/w/buf", 0, "o"))', "w write_bytes /w/buf"),
            ('checks(write_file("/w/x", ""))', "w write_file /w/x"),
        ])
        with open(os.path.join(m, "w/bytes"), "rb") as f:
            self.assertEqual(f.read(), b"q\x34abcZ")
        with open(os.path.join(m, "w/buf"), "rb") as f:
            self.assertEqual(f.read(), b"one\0\0\0A")

    def test_directories_and_removal(self):
        m = self.world.mudlib
        self.world.write("w/gone.txt", "x")
        self.run_cases("dirs", [
            ('mkdir("/w/d")', "1"),
            ('mkdir("/w/d")', "0"),
            ('file_size("/w/d")', "-2"),
            ('rmdir("/w/d")', "1"),
            ('rmdir("/w/d")', "0"),
            ('rmdir("/data/dir")', "0"),
            ('rm("/w/gone.txt")', "1"),
            ('rm("/w/gone.txt")', "0"),
            ('rm("/data/dir")', "0"),
            ('rm("/data/three.txt")', "0"),
            ('mkdir("/denied")', "0"),
            ('checks(rm("/w/x")) + " " + checks(mkdir("/w/y")) + " " + checks(rmdir("/w/y"))',
             "w remove_file /w/x w mkdir /w/y w rmdir /w/y"),
        ])
        self.assertTrue(os.path.exists(os.path.join(m, "data/three.txt")))

    def test_get_dir(self):
        root = ",".join(sorted(os.listdir(self.world.mudlib)))
        self.run_cases("listing", [
            ('dir(get_dir("/"))', root),
            ('dir(get_dir("/data/dir/"))', "a.c,b.c,c.h,sub"),
            ('dir(get_dir("/data/dir/."))', "a.c,b.c,c.h,sub"),
            ('dir(get_dir("/data/dir"))', "dir"),
            ('dir(get_dir("/data/dir/*.c"))', "a.c,b.c"),
            ('dir(get_dir("/data/dir/?.h"))', "c.h"),
            ('dir(get_dir("/data/dir/*.x"))', ""),
            ('dir(get_dir("/data/dir/a.c"))', "a.c"),
            ('dir(get_dir(deep() + "/"))', "f"),
            ('dir(get_dir("/data/nothere/"))', "0"),
            ('rows(get_dir("/data/dir/", -1))', "a.c/1/1;b.c/2/1;c.h/3/1;sub/-2/1;"),
            ('rows(get_dir("/data/dir/b.c", -1))', "b.c/2/1;"),
            ('dir(get_dir("/data/wild/a*"))', "a*b,ab,abab"),
            ('dir(get_dir("/data/wild/a\\\\*b"))', "a*b"),
            ('dir(get_dir("/data/wild/*b"))', "a*b,ab,abab,b"),
            ('dir(get_dir("/data/wild/?b"))', "ab"),
            ('dir(get_dir("/data/wild/*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"))', ""),
            ('dir(get_dir("/data/wild/b**"))', ""),
            ('dir(get_dir("/data/wild/a**"))', "a*b,ab,abab"),
            ('dir(get_dir("/data/wild/a\\\\"))', ""),
            ('dir(get_dir("/data/wild/*"))', ".,..,a*b,ab,abab,b"),
            ('get_dir("/denied")', "0"),
            ('checks(get_dir("/data/dir/"))', "r stat /data/dir/"),
            ('stat("/data/three.txt")[0]', "14"),
            ('stat("/data/three.txt")[2]', "0"),
            ('stat("/t/listing.c")[2] > 0', "1"),
            ('dir(stat("/data/dir/"))', "a.c,b.c,c.h,sub"),
            ('rows(stat("/data/dir/", -1))', "a.c/1/1;b.c/2/1;c.h/3/1;sub/-2/1;"),
            ('stat("/denied")', "0"),
        ])

    def test_rename(self):
        m = self.world.mudlib
        for name, text in (("w/r1", "first\n"), ("w/keep", "old\n"), ("w/secret", "s\n"),
                           ("w/rdir/sub/x", ""), ("w/sub/y", ""), ("w/guard/z", "")):
            self.world.write(name, text)
        self.run_cases("moving", [
            ('rename("/w/r1", "/w/r2")', "0"),
            ('file_size("/w/r1")', "-1"),
            ('rename("/w/r2", "/w/keep")', "0"),
            ('read_file("/w/keep")', r"first\n"),
            ('rename("/w/keep", "/w/rdir")', "0"),
            ('read_file("/w/rdir/keep")', r"first\n"),
            ('rename("/w/rdir/keep", "/w/rdir/keep")',
             "*`w/rdir/keep' and `w/rdir/keep' are the same file"),
            ('rename("/w/missing", "/w/x")', r"*w/missing: lstat failed\n"),
            ('rename("/w/sub", "/w/rdir")', "*w/rdir/sub: cannot overwrite directory"),
            ('rename("/w/secret", "/w/guard")', "1"),
            ('rename("/denied", "/w/x")', "1"),
            ('rename("/w/rdir/keep", "/denied")', "1"),
            ('rename("/w/guard", "/w/nodir/inside")', r"*cannot move `w/guard' to `w/nodir/inside'\n"),
            ('rename("/w/guard", "/w/guard/z/inside")', r"*w/guard/z/inside: unknown error\n"),
            ('checks(rename("/w/secret", "/w/guard"))',
             "w rename /w/secret,w rename /w/guard,w rename /w/guard/secret"),
        ])
        self.assertTrue(os.path.exists(os.path.join(m, "w/secret")))
        self.assertFalse(os.path.exists(os.path.join(m, "w/guard/secret")))

    def test_cp(self):
        m = self.world.mudlib
        self.world.write("w/c1", "original\n")
        os.link(os.path.join(m, "w/c1"), os.path.join(m, "w/hard"))
        os.makedirs(os.path.join(m, "w/cdir"))
        self.run_cases("copy", [
            ('cp("/data/three.txt", "/w/c2")', "1"),
            ('read_file("/w/c2")', r"one\ntwo\nthree\n"),
            ('cp("/data/empty.txt", "/w/c2")', "1"),
            ('file_size("/w/c2")', "0"),
            ('cp("/data/three.txt", "/w/cdir")', "1"),
            ('read_file("/w/cdir/three.txt")', r"one\ntwo\nthree\n"),
            ('cp("/w/c1", "/w/c1")', "-2"),
            ('cp("/w/c1", "/w/hard")', "-2"),
            ('read_file("/w/c1")', r"original\n"),
            ('cp("/w/missing", "/w/x")', "-1"),
            ('cp("/denied", "/w/x")', "-1"),
            ('cp("/data/fifo", "/w/x")', "-1"),
            ('cp("/data/three.txt", "/denied")', "-2"),
            ('cp("/data/three.txt", "/data/dir/sub/")', "1"),
            ('checks(cp("/data/empty.txt", "/w/cdir"))',
             "r move_file /data/empty.txt,w move_file /w/cdir,w move_file /w/cdir/empty.txt"),
        ])
        self.assertEqual(self.world.read("data/dir/sub/three.txt"), "one\ntwo\nthree\n")

    def test_tail(self):
        out = self.run_cases("tail", [
            ('tail("/data/three.txt")', "1"),
            ('tail("/data/long.txt")', "1"),
            ('tail("/data/dir")', "0"),
            ('tail("/data/fifo")', "0"),
            ('tail("/data/missing")', "0"),
            ('checks(tail("/denied"))', "r tail /denied"),
        ])
        # 300 lines of 7 bytes: the last 1080 bytes start inside line 145, which is dropped.
        expected = "one\ntwo\nthree\n0 1\n" + "".join("r%05d\n" % i for i in range(146, 300)) + "1 1\n"
        self.assertTrue(out.startswith(expected), out[:300])


class Dumps(WorldCase):
    def test_dump_prog(self):
        # The test world's own master has no valid_write: every legal path may be written.
        self.world.write("obj/dp.c", 'int x;\nint f(int a) { return a + x; }\n')
        self.world.write("t/dump.c", r'''
void run() {
    object ob;
    "/obj/dp"->f(1);
    ob = find_object("/obj/dp");
    dump_prog(ob);
    dump_prog(ob, 1, "/dumps/two");
    dump_prog(ob, 0, "/../escape");
    dump_prog(ob, 0, "/dumps");
}
''')
        os.makedirs(os.path.join(self.world.mudlib, "dumps"))
        result, out = self.world.test("dump")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(out, "Dumping to PROG_DUMP ...]done.\nDumping to dumps/two ...]done.\n"
                              "Invalid path '/../escape' for writing.\n"
                              "Unable to open 'dumps' for writing.\n", result.stderr)
        plain = self.world.read("PROG_DUMP")
        full = self.world.read("dumps/two")
        self.assertTrue(plain.startswith("NAME: obj/dp.c\nINHERITS:\n"), plain)
        self.assertNotIn("Disassembly", plain)
        self.assertTrue(full.startswith(plain), full)
        self.assertIn("\n;;;  *** Disassembly ***\n", full)

    def test_dump_file_descriptors(self):
        self.world.write("t/fds.c", "void run() { dump_file_descriptors(); }\n")
        result, out = self.world.test("fds")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = out.splitlines()
        self.assertEqual(lines[:2], ["Fd  Device Number  Inode   Mode    Uid    Gid      Size",
                                     "--  -------------  -----  ------  -----  -----  ----------"],
                         result.stderr)
        row = re.compile(r"^[ \d]\d[ \da-f]{13}[ \d]{9}  [dcf?][ 0-7]{5}[ \d]{7}[- \d]{7}[ \d]{12}$")
        numbers = [int(l[:2]) for l in lines[2:] if row.match(l)]
        self.assertEqual(len(numbers), len(lines) - 2, out)
        self.assertEqual(numbers[:3], [0, 1, 2])


class CompileErrors(unittest.TestCase):
    def test_errors_reach_log_error_in_batches(self):
        world = World()
        try:
            world.write("secure/master.c", world.read("secure/master.c") + MASTER)
            world.write("obj/one.c", "int f() { return x; }\n")
            world.write("obj/many.c", "".join("int f%d() { return y%d; }\n" % (i, i) for i in range(9)))
            world.write("t/errs.c", r'''
void run() {
    catch(call_other("/obj/one", "f"));
    catch(call_other("/obj/many", "f"));
}
''')
            result, _ = world.test("errs")
            # Every report on the error stream reached the master, in order, and nothing more:
            # the compiler stops reporting after six errors in one file.
            reports = re.findall(r"^(obj/\S+): (.*) line (\d+)$", result.stderr, re.M)
            self.assertEqual(len(reports), 7, result.stderr)
            logged = "".join("%s|%s line %s:%s\n" % (f, f, line, msg) for f, msg, line in reports)
            self.assertEqual(world.read("log/errors"), logged)
        finally:
            world.close()

    def test_errors_reach_the_master_after_the_compilation(self):
        # Files under /d/<domain>/ belong to that domain, every file to the author "wiz".
        # The master loads objects while it is told of the errors and while it names their
        # files' owners: it is asked only once the compilation is over. The errors are
        # charged to the owners of the file each was found in, if they have entries.
        world = World()
        try:
            master = world.read("secure/master.c")
            master = master.replace("mixed domain_file(string name) { return 0; }", r'''
mixed domain_file(string name) {
    string *parts;
    parts = explode(name, "/");
    if (sizeof(parts) < 3 || parts[0] != "d") return 0;
    if (parts[2] == "bad.c") call_other("/d/keep/tower", "x");
    return parts[1];
}''').replace("mixed author_file(string name) { return 0; }",
              'mixed author_file(string name) { return "wiz"; }')
            world.write("secure/master.c", master + r'''
int logged;
void log_error(string file, string text) {
    logged++;
    call_other("/obj/logger" + logged, "x");
}
int query_logged() { return logged; }
''')
            for i in range(1, 11):
                world.write("obj/logger%d.c" % i, "int x;\n")
            world.write("d/castle/gate.c", "int x;\n")
            world.write("d/keep/tower.c", "int x;\n")
            world.write("d/castle/bad.c", "int f() { return; }\n"
                        "#include \"/d/keep/bad.h\"\n"
                        "int g() { return; }\n")
            world.write("d/keep/bad.h", "int h() { return; }\n")
            world.write("d/nowhere/bad.c", "int f() { return; }\n")
            world.write("d/castle/worse.c", "".join("int f%d() { return; }\n" % i for i in range(8)))
            world.write("t/charged.c", r'''
void run() {
    "/d/castle/gate"->x();
    write(catch(call_other("/d/castle/bad", "x")));
    write(catch(call_other("/d/nowhere/bad", "x")));
    write(catch(call_other("/d/castle/worse", "x")));
    write(domain_stats("castle")["errors"] + " " + domain_stats("keep")["errors"] + " "
          + author_stats("wiz")["errors"] + " " + domain_stats("nowhere") + " "
          + master()->query_logged() + "\n");
}
''')
            result, out = world.test("charged")
            self.assertEqual(out, "*Error in loading object\n" * 3 + "8 1 10 0 10\n", result.stderr)
            self.assertEqual(result.returncode, 0, result.stderr)
        finally:
            world.close()


if __name__ == "__main__":
    unittest.main()
