"""The line editor end to end: sessions driven over a raw telnet connection to the real
driver, with a test master that supplies the setup, absolute paths, the dead-letter file
and the path rules."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "world"))
from world import World  # noqa: E402
from test_connections import Client, IAC, GA, PLAIN_PROMPT, ServedWorld  # noqa: E402

ED_PROMPT = b":" + IAC + GA
INPUT_PROMPT = b"*\x08" + IAC + GA

MASTER_ADDITIONS = r"""
object connect() { return clone_object("/obj/user"); }
string make_path_absolute(string name) {
    return name == "nowhere" ? 0 : "/w/" + name;
}
string save_target = "/w/dead.ed";
void set_save_target(string s) { save_target = s; }
string get_save_file_name(string name) {
    write_file("/w/save.log", "asked for " + name + "\n");
    return save_target;
}
mixed retrieve_ed_setup(object who) { return who->query_setup(); }
int save_ed_setup(object who, int value) { return who->set_setup(value); }
// Nothing under /ro may be written, nothing under /secret read.
int valid_write(string path, object who, string fn) {
    if (fn == "ed_start") write_file("/w/checks.log", "write " + path + "\n");
    return path[0..3] != "/ro/" && path[0..2] != "ro/";
}
int valid_read(string path, object who, string fn) {
    return path[0..7] != "/secret/";
}
"""

# A user named wiz gets the wizard flag; the others edit restricted.
USER = r"""
string name;
int setup;

void logon() { write("Name: "); input_to("got_name"); }
void got_name(string s) {
    name = s;
    if (s == "wiz") enable_wizard();
    write("Hello " + s + "\n");
}
int query_setup() { return setup; }
int set_setup(int v) { setup = v; return v != 99; }
void done() { write("done editing\n"); }
mixed allow(string file, int stage) {
    write("allow " + file + " " + stage + "\n");
    return file != "w/vetoed";
}
string process_input(string s) {
    string f;
    if (s == "ed") write("ed " + ed() + "\n");
    else if (sscanf(s, "ed %s", f)) ed(f, "done");
    else if (sscanf(s, "edplain %s", f)) ed(f);
    else if (sscanf(s, "edr %s", f)) ed(f, "done", 1);
    else if (sscanf(s, "edw %s", f)) ed(f, "allow", "done");
    else if (s == "inedit") write("in_edit " + in_edit(this_object()) + "\n");
    else if (sscanf(s, "say %s", f)) write("said " + f + "\n");
    else if (sscanf(s, "savetarget %s", f)) master()->set_save_target(f);
    else if (s == "quit") destruct(this_object());
    else if (s == "shutdown") shutdown(0);
    return " ";
}
"""

BADLY_INDENTED = """#include <x.h>
int f(int x) {
if (x) {
return 1;
} else if (x > 2)
x++;
else {
  /* a comment
  that goes on */
x = ({ 1,
2 });
}
switch (x) {
case 1:
foo("a;{", 'b');
break;
default:
while (x--) bar(x);
}
for (x = 0; x < 3; x++)
    do {
   x++;
} while (0);
return 0;
}
"""

INDENTED = """#include <x.h>
int f(int x) {
    if (x) {
\treturn 1;
    } else if (x > 2)
\tx++;
    else {
\t/* a comment
\tthat goes on */
\tx = ({ 1,
\t2 });
    }
    switch (x) {
    case 1:
\tfoo("a;{", 'b');
\tbreak;
    default:
\twhile (x--) bar(x);
    }
    for (x = 0; x < 3; x++)
\tdo {
\t    x++;
\t} while (0);
    return 0;
}
"""


class Editor(ServedWorld):
    def make_world(self):
        w = World()
        w.write("secure/master.c", w.read("secure/master.c") + MASTER_ADDITIONS)
        w.write("obj/user.c", USER)
        w.write("t/serve.c", "int run() { return 1; }\n")
        os.makedirs(os.path.join(w.mudlib, "w"))
        os.makedirs(os.path.join(w.mudlib, "ro"))
        return w

    def shutdown(self):
        """Ends the driver through a user's shutdown, so that the leak check runs."""
        c = self.login("bye")
        c.line("shutdown")
        c.read_to_close()
        self.proc.wait(timeout=60)
        self.stop()

    def login(self, name):
        c = Client(self.world.port)
        self.clients.append(c)
        c.read_until(b"Name: ")
        c.line(name)
        c.read_until(PLAIN_PROMPT)
        return c

    def file(self, path, text=None):
        full = os.path.join(self.world.mudlib, path)
        if text is not None:
            with open(full, "w") as f:
                f.write(text)
        with open(full) as f:
            return f.read()


    def test_open_print_search_and_escape(self):
        self.file("w/a.c", "one\ntwo x\nthree\nfour x\nfive\n")
        c = self.login("wiz")
        self.assertEqual(ed(c, "ed /w/a.c"), "")
        cases = [
            ("=", "1\n"),                       # line 1 is current after opening
            ("1,$p", "one\ntwo x\nthree\nfour x\nfive\n"),
            ("$=", "5\n"),
            ("/x/", "two x\n"),                 # from the last line, wrapping to the start
            ("/x/", "four x\n"),
            ("?x?", "two x\n"),
            ("??", "four x\n"),                 # the last pattern again, wrapping to the end
            ("", "five\n"),                     # the next line
            ("", "Failed command.\n"),          # there is none
            ("3", "three\n"),
            ("-,+p", "two x\nthree\nfour x\n"),
            ("2;+2p", "two x\nthree\nfour x\n"),
            ("1,2,3p", "two x\nthree\n"),       # the last two addresses count
            ("/five/-2p", "three\n"),
            ("$-1kb", ""),
            ("'bp", "four x\n"),
            ("'b,$p", "four x\nfive\n"),
            ("6p", "Failed command.\n"),
            ("'cp", "Failed command.\n"),       # a mark never set is line 0
            ("/nothing/", "Failed command.\n"),
            ("0p", "Failed command.\n"),
            ("y", "Unrecognized command.\n"),
            ("n", "number on, list off\n"),
            ("2,3p", "  2  two x\n  3  three\n"),
            ("n", "number off, list off\n"),
            ("!say hello", "said hello\n"),     # an escape to a game command; still editing
            ("!inedit", "in_edit 1\n"),
            ("p", "three\n"),
        ]
        for command, expected in cases:
            self.assertEqual(ed(c, command), expected, command)
        self.assertEqual(ed(c, "q", PLAIN_PROMPT), "done editing\n")
        self.assertEqual(c.command("inedit", PLAIN_PROMPT), b"in_edit 0\r\n" + PLAIN_PROMPT)
        self.shutdown()

    def test_substitute_and_global(self):
        self.file("w/s.c", "cat hat\nbat\nx cat x\ndog\n")
        c = self.login("wiz")
        ed(c, "ed /w/s.c")
        cases = [
            ("s/a/o/", ""),                      # the first match only
            ("p", "cot hat\n"),
            ("s/a/o/g", ""),
            ("p", "cot hot\n"),
            ("s/a/o/", "string substitution failed.\n"),
            ("s/a/o/g", ""),                     # silent with g
            ("2s/b(a)t/[&|\\1|\\0]/p", "[bat|a|bat]\n"),
            ("2s/\\(b\\)/x/", "string substitution failed.\n"),  # \( is literal here
            ("set excompatible", ""),
            ("2s/\\(b\\)a/\\1/p", "[bt|a|bat]\n"),
            ("set noexcompatible", ""),
            ("2s/t/\\t\\061\\0101\\&\\//p", "[b\t1A&/|a|bat]\n"),
            ("3s/x//gp", " cat \n"),
            ("3s/$/!/p", " cat !\n"),
            ("3s/^/>/p", "> cat !\n"),
            ("3s/q*/-/gp", "->- -c-a-t- -!-\n"),  # empty matches move on a character
            ("set print", ""),
            ("4s/o/u/", "dug\n"),                 # print: one changed line is shown
            ("1,$s/t/t/", ""),                    # three lines changed: nothing shown
            ("set noprint", ""),
            ("4s/u/" + "y" * 257 + "/", "Failed command.\n"),  # a replacement over 256
            ("4s/u/" + "y" * 256 + "/", ""),
            ("4s/y/" + "z" * 250 + "/g", "Failed command.\n"),  # the line would pass 511
            ("s/(/x/", "ed: unmatched ()\nFailed command.\n"),
            ("s/a", "Failed command.\n"),
            ("1,$p", "cot hot\n[b\t1A&/|a|bat]\n->- -c-a-t- -!-\nd" + "y" * 256 + "g\n"),
            ("g/t/s/t/T/", ""),
            ("1,$p", "coT hot\n[b\t1A&/|a|baT]\n->- -c-a-T- -!-\nd" + "y" * 256 + "g\n"),
            ("v/T/d", ""),
            ("1,$p", "coT hot\n[b\t1A&/|a|baT]\n->- -c-a-T- -!-\n"),
            ("g/o/", "coT hot\n"),                # the empty command prints
            ("g/T/d", ""),
            ("$=", "0\n"),
            ("g/T/d", ""),
            ("g/x/a", ""),                        # (nothing to mark in an empty buffer)
        ]
        for command, expected in cases:
            self.assertEqual(ed(c, command), expected, command)
        self.file("w/s.c", "a\nb x\nc\nd x\ne x\n")
        for command, expected in [("E /w/s.c", ""), ("g/x/a", "Failed command.\n"),
                                  ("g/x/q", "Failed command.\n"), ("g/x/g/x/d", "Failed command.\n"),
                                  ("g/x/m0", ""), ("1,$p", "e x\nd x\nb x\na\nc\n"),
                                  ("2,4g/x/.,+1d", ""), ("1,$p", "e x\na\nc\n")]:
            self.assertEqual(ed(c, command), expected, command)
        self.assertEqual(ed(c, "Q", PLAIN_PROMPT), "done editing\n")
        self.shutdown()

    def test_move_copy_and_join_on_small_buffers(self):
        self.file("w/abcd", "a\nb\nc\nd\n")
        c = self.login("wiz")
        ed(c, "ed /w/abcd")
        # command, the buffer after it (None: it failed), the current line after it
        cases = [
            ("1,2m0", "abcd", 2), ("1,$m0", "abcd", 4), ("1,$m$", "abcd", 4),
            ("2,3m1", "abcd", 3), ("1m$", "bcda", 4), ("$m0", "dabc", 1),
            ("2,3m4", "adbc", 4), ("1,2m3", "cabd", 3), ("3,4m0", "cdab", 2),
            ("1,3m2", None, 1), ("2,4m3", None, 1), ("1,2m1", None, 1), ("1,$m1", None, 1),
            ("0m2", None, 1), ("1m5", None, 1),
            ("1t0", "aabcd", 1), ("1,$t$", "abcdabcd", 8), ("2,3t2", "abbccd", 4),
            ("1,$t0", "abcdabcd", 4), ("$t0", "dabcd", 1), ("2,3t1", "abcbcd", 3),
            ("0t1", None, 1),
            ("1,$j", "abcd", 1), ("1j", "abcd", 1), ("3j", "abcd", 3), ("$j", None, 1),
            ("2,3j", "abcd", 2),
        ]
        for command, after, current in cases:
            self.assertEqual(ed(c, "E /w/abcd"), "", command)
            self.assertEqual(ed(c, command), "" if after else "Failed command.\n", command)
            lines = ed(c, "1,$p").split("\n")[:-1]
            if after == "abcd" and command.endswith("j"):
                joined = {"1,$j": ["abcd"], "1j": ["ab", "c", "d"], "3j": ["a", "b", "cd"],
                          "2,3j": ["a", "bc", "d"]}[command]
                self.assertEqual(lines, joined, command)
            else:
                self.assertEqual("".join(lines), after or "abcd", command)
            ed(c, "%dp" % current if after else "p")
            self.assertEqual(ed(c, "="), "%d\n" % current if after else "4\n", command)
        self.file("w/long", "x" * 300 + "\n" + "y" * 300 + "\n")
        ed(c, "E /w/long")
        self.assertEqual(ed(c, "1,2j"), "line too long\n")
        self.assertEqual(ed(c, "$="), "2\n")
        ed(c, "Q", PLAIN_PROMPT)
        self.shutdown()


    def test_input_mode_with_numbers_and_autoindent(self):
        c = self.login("wiz")
        self.assertEqual(ed(c, "ed /w/new.c"), " isn't readable.\n")
        self.assertEqual(ed(c, "set number"), "")
        self.assertEqual(ed(c, "a", INPUT_PROMPT), "     1. ")
        self.assertEqual(ed(c, "first", INPUT_PROMPT), "     2. ")
        self.assertEqual(ed(c, "x" * 600, INPUT_PROMPT), "     3. ")  # cut to 511
        self.assertEqual(ed(c, "."), "")
        self.assertEqual(ed(c, "set nonumber"), "")
        self.assertEqual(ed(c, "p"), "x" * 511 + "\n")
        ed(c, "$d")
        # Autoindent: each line starts where the one before it did; Control-D and
        # Control-K step back by the shift width; a line of them alone adds nothing.
        self.assertEqual(ed(c, "set autoindent"), "")
        self.assertEqual(ed(c, "a", INPUT_PROMPT), "")
        typed = [("if (x) {", ""), ("\tcall();", " " * 8), ("more();", " " * 8),
                 ("\x04less();", " " * 4), ("\x0b\x04", ""), ("}", ""), ("\x04", "")]
        for line, echo in typed:
            self.assertEqual(ed(c, line, INPUT_PROMPT), echo, repr(line))
        self.assertEqual(ed(c, "."), "")
        self.assertEqual(ed(c, "1,$l"), "first$\nif (x) {$\n^Icall();$\n        more();$\n"
                                        "    less();$\n}$\n")
        # A starts input with autoindent the other way round; i goes before, c replaces.
        self.assertEqual(ed(c, "3A", INPUT_PROMPT), "")
        self.assertEqual(ed(c, "flat", INPUT_PROMPT), "")
        self.assertEqual(ed(c, "."), "")
        self.assertEqual(ed(c, "set noautoindent"), "")
        for command, typed_line in (("1i", "top"), ("$c", "end")):
            self.assertEqual(ed(c, command, INPUT_PROMPT), "")
            self.assertEqual(ed(c, typed_line, INPUT_PROMPT), "")
            self.assertEqual(ed(c, "."), "")
        self.assertEqual(ed(c, "1,$p"), "top\nfirst\nif (x) {\n\tcall();\nflat\n        more();\n"
                                        "    less();\nend\n")
        self.assertEqual(ed(c, "w"), '"w/new.c" 8 lines 65 bytes\n')
        self.assertEqual(ed(c, "q", PLAIN_PROMPT), "done editing\n")
        self.shutdown()

    def test_files_and_their_messages(self):
        self.file("w/a", "alpha\nbeta\n")
        with open(os.path.join(self.world.mudlib, "w", "odd"), "wb") as f:
            f.write(b"nul\0here\nhigh\xe9\n" + b"L" * 600 + b"\nno end")
        c = self.login("wiz")
        ed(c, "ed /w/a")
        cases = [
            ("f", "/w/a\n"),
            ("n", "number on, list off\n"),       # also turns the statistics on
            ("n", "number off, list off\n"),
            ("r odd", "truncating line\n[Incomplete last line]\n"),  # no statistics
            ("n", "number on, list off\n"),
            ("r odd", '"w/odd" truncating line\n[Incomplete last line]\n'
                      "4 lines 622 bytes [1 non-ascii] [1 nul] [1 lines truncated]\n"),
            ("n", "number off, list off\n"),
            ("$=", "10\n"),
            ("4l", "high^I$\n"),                  # eightbit keeps the high bit: shown by its low bits
            ("5s/L*/&/", ""),
            ("5s/L//g", ""),
            ("6,$p", "no end\nnulhere\nhigh^I\n" + "L" * 511 + "\nno end\n"),
            ("e /w/a", "File has been changed.\n"),
            ("q", "File has been changed.\n"),
            ("E /w/a", ""),
            ("q", None),
        ]
        for command, expected in cases:
            if expected is None:
                break
            self.assertEqual(ed(c, command), expected, command)
        self.assertEqual(ed(c, "q", PLAIN_PROMPT), "done editing\n")
        # Writing: w, W, a write function, refused paths and names.
        ed(c, "edw /w/a")
        cases = [
            ("w b", 'allow w/b 0\n"w/b" 2 lines 11 bytes\nallow w/b 1\n'),
            ("2W b", 'allow w/b 0\n"w/b" 1 lines 5 bytes\nallow w/b 1\n'),
            ("w vetoed", "allow w/vetoed 0\nFailed command.\n"),
            ("w /ro/x", "Failed command.\n"),     # the path check refuses
            ("w nowhere", "Failed command.\n"),   # make_path_absolute gives no string
            ("w /" + "n" * 255, "Bad file name.\n"),
            ("w " + "n" * 300, "Bad file name.\n"),
            ("r /w/" + "n" * 300, "Bad file name.\n"),
            ("w /w", 'allow w 0\n"w"  can\'t be opened for writing!\n'),
            ("f b", ""),
            ("f", "/w/b\n"),
            ("s/a/A/", ""),
            ("x", 'allow w/b 0\n"w/b" 2 lines 11 bytes\nallow w/b 1\ndone editing\n'),
        ]
        for command, expected in cases:
            self.assertEqual(ed(c, command, PLAIN_PROMPT if command == "x" else ED_PROMPT), expected,
                             command)
        self.assertEqual(self.file("w/b"), "Alpha\nbeta\n")
        self.assertEqual(self.file("w/checks.log"), "".join(
            "write %s\n" % p for p in ["/w/b", "/w/b", "/w/vetoed", "/ro/x", "/w", "/w/b"]))
        self.assertFalse(os.path.exists(os.path.join(self.world.mudlib, "w", "vetoed")))
        # x whose write fails goes on editing: the changes are not lost.
        self.file("ro/x", "x\n")
        ed(c, "ed /ro/x")
        self.assertEqual(ed(c, "s/x/y/"), "")
        self.assertEqual(ed(c, "x"), "Failed command.\n")
        self.assertEqual(ed(c, "p"), "y\n")
        self.assertEqual(ed(c, "Q", PLAIN_PROMPT), "done editing\n")
        # Names the efun is given.
        self.assertEqual(ed(c, "ed /secret/x"), "No file.\n")
        self.assertEqual(ed(c, "f"), "\n")
        self.assertEqual(ed(c, "w"), "Bad file name.\n")
        self.assertEqual(ed(c, "Q", PLAIN_PROMPT), "done editing\n")
        self.assertEqual(ed(c, "ed /w/" + "n" * 300), "Bad file name.\n")
        self.assertEqual(ed(c, "Q", PLAIN_PROMPT), "done editing\n")
        # Without an exit function the editor says goodbye itself.
        self.assertEqual(ed(c, "ed"), "No file.\ned 1\n")
        self.assertEqual(ed(c, "Q", PLAIN_PROMPT), "Exit from ed.\n")
        self.assertEqual(ed(c, "edplain /w/a"), "")
        self.assertEqual(ed(c, "q", PLAIN_PROMPT), "Exit from ed.\n")
        self.shutdown()

    def test_restricted_users(self):
        self.file("w/a", "alpha\n")
        for name, command in (("wiz", "edr"), ("pat", "ed")):
            c = self.login(name)
            ed(c, command + " /w/a")
            for refused in ("w", "w /w/b", "W", "r /w/a", "e /w/a", "E /w/a", "f", "f /w/b"):
                self.assertEqual(ed(c, refused), "Failed command.\n", refused)
            self.assertEqual(ed(c, "set save"), "`set' command failed.\n")
            c.line("h")
            c.read_until(ED_PROMPT)
            rest = ed(c, "")
            self.assertNotIn("w [file]", rest)
            self.assertIn("x\t\twrite the buffer and quit", rest)
            # x writes without the name and the statistics.
            self.assertEqual(ed(c, "s/a/A/"), "")
            self.assertEqual(ed(c, "x", PLAIN_PROMPT), "done editing\n")
            self.assertEqual(self.file("w/a"), "Alpha\n" if name == "wiz" else "AlphA\n")
        os.mkdir(os.path.join(self.world.mudlib, "w", "dir"))
        ed(c, "edr /w/dir")
        self.assertEqual(ed(c, "x"), "Couldn't open file for writing!\n")
        self.assertEqual(ed(c, "Q", PLAIN_PROMPT), "done editing\n")
        self.shutdown()


    def test_indenter(self):
        self.file("w/b.c", BADLY_INDENTED)
        c = self.login("wiz")
        ed(c, "ed /w/b.c")
        self.assertEqual(ed(c, "I"), "Indenting entire code...\nIndentation complete.\n")
        self.assertEqual(ed(c, "w"), '"w/b.c" 25 lines 317 bytes\n')
        self.assertEqual(self.file("w/b.c"), INDENTED)
        # The problems that halt it, each after the line where it was found.
        for text, message in [
            ('x = "open;\ny;\n', "Unterminated string in line 1\n"),
            ("f(\n" + ("({" * 250 + "\n") * 5, "Nesting too deep in line 6\n"),
            ("{\n" * 130 + "x;\n", "Result of shift would be too long, line 129\n"),
        ]:
            self.file("w/bad.c", text)
            ed(c, "E /w/bad.c")
            self.assertEqual(ed(c, "I"), "Indenting entire code...\n" + message + "Indentation halted.\n")
        self.assertEqual(ed(c, "Q", PLAIN_PROMPT), "done editing\n")
        self.shutdown()

    def test_help_and_settings(self):
        c = self.login("wiz")
        ed(c, "ed /w/x")
        first = ed(c, "h")
        self.assertTrue(first.startswith("       Help for Ed"), first)
        self.assertTrue(first.endswith("\n--Return to continue--"), first)
        rest = ed(c, "p")                            # any line goes on with the help
        self.assertIn("w [file]\twrite the lines", rest)
        self.assertTrue(rest.endswith("\nFor further information type 'hc' where c is the command\n"
                                      "that help is desired for.\n"), rest)
        for topic in "aAcdghiIjklmnpqQtvxzZ":
            self.assertTrue(ed(c, "h" + topic).startswith(topic), topic)
        self.assertTrue(ed(c, "h set").startswith("set\t"))
        self.assertEqual(ed(c, "hy"), "Failed command.\n")
        settings = ("ed version 6.10\nnumber:%s list:off print:off eightbit:on autoindent:off "
                    "excompatible:off dprint:%s \nshiftwidth:%d\n")
        cases = [
            ("set", settings % ("off", "off", 4)),
            ("set number", ""), ("set dprint", ""), ("set shiftwidth 9", ""),
            ("set", settings % ("on", "on", 9)),
            ("set shiftwidth x", "`set' command failed.\n"),
            ("set shiftwidth 12", "`set' command failed.\n"),
            ("set nosuch", "`set' command failed.\n"),
            ("set number x", "`set' command failed.\n"),
            ("set excompatibleandmore", "Too long argument to 'set'!\n"),
            ("set save", ""),
            ("set nonumber", ""),
            ("set", settings % ("off", "on", 9)),
        ]
        for command, expected in cases:
            self.assertEqual(ed(c, command), expected, command)
        # The saved setup comes back in the next session (from the master, which asks the
        # user object: 16 | 128 | 1024 | 9).
        self.assertEqual(ed(c, "Q", PLAIN_PROMPT), "done editing\n")
        ed(c, "ed /w/x")
        self.assertEqual(ed(c, "set"), settings % ("on", "on", 9))
        # A save the master refuses (the user object answers 0 for 99 = 64 | 32 | 3).
        for command in ("set nonumber", "set nodprint", "set noeightbit", "set list", "set print",
                        "set shiftwidth 3"):
            ed(c, command)
        self.assertEqual(ed(c, "set save"), "`set' command failed.\n")
        # dprint shows the line after a delete.
        ed(c, "set nolist")
        ed(c, "set dprint")
        ed(c, "a", INPUT_PROMPT)
        for line in ("one", "two", "three"):
            ed(c, line, INPUT_PROMPT)
        ed(c, ".")
        self.assertEqual(ed(c, "1d"), "two\n")
        self.assertEqual(ed(c, "Q", PLAIN_PROMPT), "done editing\n")
        self.shutdown()

    def test_quitting_dropping_and_destruction(self):
        self.file("w/a", "alpha\nbeta\n")
        c = self.login("wiz")
        ed(c, "ed /w/a")
        self.assertEqual(ed(c, "d"), "")
        self.assertEqual(ed(c, "q"), "File has been changed.\n")
        self.assertEqual(ed(c, "Q", PLAIN_PROMPT), "done editing\n")
        self.assertEqual(self.file("w/a"), "alpha\nbeta\n")
        # A dropped connection: the buffer goes where get_save_file_name says.
        ed(c, "ed /w/a")
        ed(c, "1s/a/A/")
        c.close()
        self.login("other")          # by now the driver has seen the connection end
        self.assertEqual(self.file("w/dead.ed"), "Alpha\nbeta\n")
        self.assertEqual(self.file("w/save.log"), "asked for /w/a\n")
        # A save file the path check refuses is not written.
        c = self.login("wiz")
        c.command("savetarget /ro/dead", PLAIN_PROMPT)
        ed(c, "ed /w/a")
        c.close()
        self.login("other")
        self.assertFalse(os.path.exists(os.path.join(self.world.mudlib, "ro", "dead")))
        self.assertEqual(self.file("w/checks.log"), "write /w/dead.ed\nwrite /ro/dead\n")
        # A user destructed during a session.
        c = self.login("wiz")
        ed(c, "ed /w/a")
        ed(c, "2d")
        c.line("!quit")
        c.read_to_close()
        # A line too wide to show ends the session with an error.
        with open(os.path.join(self.world.mudlib, "w", "ctl"), "wb") as f:
            f.write(b"\x01" * 300 + b"\n")
        c = self.login("wiz")
        ed(c, "ed /w/ctl")
        c.line("p")
        self.assertEqual(c.read_until(b"512.\r\n"),
                         b"done editing\r\nBad file format. Ed can't handle lines longer than 512.\r\n")
        self.assertEqual(c.command("inedit", PLAIN_PROMPT), b"in_edit 0\r\n" + PLAIN_PROMPT)
        self.shutdown()


def ed(client, line, prompt=ED_PROMPT):
    """Sends a line to the editor; returns its answer (as text, with "\\n" line ends),
    without the prompt that ends it."""
    got = client.command(line, prompt)
    return got[:-len(prompt)].decode("latin-1").replace("\r\n", "\n")


if __name__ == "__main__":
    unittest.main()
