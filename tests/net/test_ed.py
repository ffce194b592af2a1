"""The line editor end to end: sessions driven over a raw telnet connection to the real
driver, with a test master that supplies the setup, absolute paths, the dead-letter file
and the path rules."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "world"))
from world import World  # noqa: E402
from test_connections import Client, IAC, GA, PLAIN_PROMPT, start_driver, serving  # noqa: E402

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


class Editor(unittest.TestCase):
    def setUp(self):
        self.world = World()
        w = self.world
        w.write("secure/master.c", w.read("secure/master.c") + MASTER_ADDITIONS)
        w.write("obj/user.c", USER)
        w.write("t/serve.c", "int run() { return 1; }\n")
        os.makedirs(os.path.join(w.mudlib, "w"))
        os.makedirs(os.path.join(w.mudlib, "ro"))
        self.clients = []
        self.stderr = b""
        self.proc = start_driver(w, subprocess.PIPE, subprocess.PIPE)
        if not serving(w, self.proc.stderr):
            self.stop()
            self.fail("the driver did not start")

    def tearDown(self):
        self.stop()
        self.world.close()
        for fault in (b"AddressSanitizer", b"runtime error:", b"LeakSanitizer"):
            self.assertNotIn(fault, self.stderr, self.stderr.decode(errors="replace")[-3000:])

    def stop(self):
        for c in self.clients:
            c.close()
        self.clients = []
        if self.proc.poll() is None:
            self.proc.kill()
        self.stderr += self.proc.communicate()[1]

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


def ed(client, line, prompt=ED_PROMPT):
    """Sends a line to the editor; returns its answer (as text, with "\\n" line ends),
    without the prompt that ends it."""
    got = client.command(line, prompt)
    return got[:-len(prompt)].decode("latin-1").replace("\r\n", "\n")


if __name__ == "__main__":
    unittest.main()
