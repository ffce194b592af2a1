"""The backend loop on the real driver: heart beats, signals, preloading."""
import os
import signal
import unittest

from world import WorldCase, wait_for

HEART_BEAT_OBJECT = """\
string id;
void setup(string i, int interval) { id = i; set_heart_beat(interval); }
void heart_beat() { "/t/heart"->note(id); }
"""

HEART_BEAT_TEST = """\
string log = "";
int passes;
void note(string id) { log += id; }
int run() {
    clone_object("/obj/hb")->setup("a", 1);
    clone_object("/obj/hb")->setup("b", 2);
    clone_object("/obj/hb")->setup("c", -1);
    set_heart_beat(1);
    return 1;
}
void heart_beat() {
    log += "|";
    if (++passes == 4) {
        write(log + "\\n");
        shutdown(0);
    }
}
"""

# Members leave the line from its head, middle and tail and come back last.
HEART_BEAT_REJOIN = """\
string log = "";
int passes;
mapping hb = ([ ]);
void note(string id) { log += id; }
int run() {
    string *ids = ({ "a", "b", "c", "d", "e" });
    int i;
    for (i = 0; i < sizeof(ids); i++) {
        hb[ids[i]] = clone_object("/obj/hb");
        hb[ids[i]]->setup(ids[i], 1);
    }
    set_heart_beat(1);
    return 1;
}
void heart_beat() {
    log += "|";
    if (++passes == 1) {
        hb["a"]->setup("a", 0);
        hb["c"]->setup("c", 0);
        destruct(hb["e"]);
        hb["a"]->setup("a", 1);
        hb["a"]->setup("a", 0);
        hb["c"]->setup("c", 1);
        hb["a"]->setup("a", 1);
    }
    if (passes == 3) {
        write(log + "\\n");
        mud_status(1);
        shutdown(0);
    }
}
"""


class Backend(WorldCase):
    def test_heart_beat_order_and_intervals(self):
        self.world.write("obj/hb.c", HEART_BEAT_OBJECT)
        self.world.write("t/heart.c", HEART_BEAT_TEST)
        result, out = self.world.test("heart")
        # New heart beats go last in line; interval 2 runs every second pass, -1 every pass.
        self.assertEqual(out, "ac|abc|ac|abc|\n", result.stderr)
        self.assertEqual(result.returncode, 0)

    def test_heart_beats_leave_and_rejoin_the_line(self):
        self.world.write("obj/hb.c", HEART_BEAT_OBJECT)
        self.world.write("t/heart.c", HEART_BEAT_REJOIN)
        result, out = self.world.test("heart")
        self.assertTrue(out.startswith("abcde|bd|cabd|\n"), result.stderr)
        self.assertIn("\nNumber of objects with heart beat: 5, starts: 3\n", out)

    def signal_and_finish(self, proc, sig):
        proc.send_signal(sig)
        _, err = proc.communicate(timeout=10)
        return proc.returncode, err

    def test_signals_in_the_loop(self):
        self.world.write("t/wait.c", "int run() { return 1; }\n")
        cases = [
            (signal.SIGHUP, 0, ""),  # a hang-up asks for an orderly shutdown
            (signal.SIGTERM, 254, "Shutting down: Process terminated\n]crash: Process terminated\n"),
        ]
        for sig, code, stderr in cases:
            with self.subTest(sig), self.world.running("wait") as proc:
                wait_for(proc, "Setting up IPC on port %d.\n" % self.world.port)
                self.assertEqual(self.signal_and_finish(proc, sig), (code, stderr))

    def test_a_signal_stops_a_running_program(self):
        # A heart beat that would spin for a long time: the signal ends it at once.
        self.world.write("t/spin.c", "int run() { set_eval_limit(2000000000); set_heart_beat(1);"
                                     " return 1; }\n"
                                     "void heart_beat() { write(\"spinning\\n\"); while (1) ; }\n")
        with self.world.running("spin") as proc:
            wait_for(proc, "]spinning\n")
            code, err = self.signal_and_finish(proc, signal.SIGTERM)
        self.assertEqual(code, 254)
        self.assertTrue(err.startswith("Shutting down: Process terminated\n"), err)

    def test_a_second_fatal_signal_during_the_crash_path(self):
        # The master's crash keeps running; a second signal must not wait for it.
        self.world.write("secure/master.c", self.world.read("secure/master.c").replace(
            'void crash(string reason, mixed giver, mixed current) { write("crash: " + reason + "\\n"); }',
            'void crash(string reason, mixed giver, mixed current) {\n'
            '    write("crashing\\n");\n'
            '    set_eval_limit(2000000000);\n'
            '    set_eval_limit(0);\n'
            '    while (1) ;\n'
            '}'))
        self.world.write("t/wait.c", "int run() { return 1; }\n")
        with self.world.running("wait") as proc:
            wait_for(proc, "Setting up IPC on port %d.\n" % self.world.port)
            proc.send_signal(signal.SIGTERM)
            wait_for(proc, "]crashing\n")
            code, err = self.signal_and_finish(proc, signal.SIGINT)
        self.assertEqual(code, 253)
        self.assertEqual(err, "Too many simultaneous fatal errors!\n"
                              "Exiting before crash could be called successfully.\n"
                              "Dying: Process interrupted\n")

    def test_debug_log_replaced_by_a_directory(self):
        # A program that may write the log folder puts a directory where the debug log
        # was: the next error report goes to the error stream and the driver goes on.
        self.world.write("t/nolog.c", """\
int run() { call_out("boom", 0); return 1; }
void boom() {
    rm("/log/debug.log");
    mkdir("/log/debug.log");
    call_out("after", 0);
    error("lost report\\n");
}
void after() { write("still running\\n"); shutdown(0); }
""")
        result, out = self.world.test("nolog")
        self.assertEqual((result.returncode, out), (0, "still running\n"), result.stderr)
        self.assertIn("log/debug.log: Is a directory\nlost report\n", result.stderr)
        self.assertTrue(os.path.isdir(os.path.join(self.world.mudlib, "log", "debug.log")))

    def test_preload_goes_on_after_a_bad_entry(self):
        self.world.write("secure/master.c", self.world.read("secure/master.c").replace(
            "mixed epilog(int eflag) { return ({ }); }",
            'mixed epilog(int eflag) { return ({ "/obj/bad", 7, "/obj/good" }); }'))
        self.world.write("obj/bad.c", "void create() { error(\"bad create\\n\"); }\n")
        self.world.write("obj/good.c",
                         "void create() { write(\"good loaded\\n\"); shutdown(0); }\n")
        result = self.world.run()
        self.assertEqual([l for l in result.stderr.splitlines() if l.startswith("]")],
                         ["]Anomaly in the fabric of world space.", "]good loaded"])
        self.assertIn("bad create", self.world.debug_log())

    def test_reset_decisions_of_the_walk(self):
        # The walk of the first heart-beat pass resets an object whose time has come and
        # that was called since its create; not one called since, nor one due later, nor
        # one without reset. clean_up is asked only after "time to clean up" seconds.
        self.world.write("obj/r.c", """\
string id;
void setup(string i, int delay) { id = i; set_reset(this_object(), delay); }
void reset() { "/t/resets"->note("reset " + id); }
int clean_up(int refs) { "/t/resets"->note("clean_up " + id); return 0; }
""")
        self.world.write("obj/fresh.c", "void create() { set_reset(this_object(), -10); }\n"
                         "void reset() { \"/t/resets\"->note(\"reset fresh\"); }\n")
        self.world.write("obj/plain.c", "void setup(string i, int delay) { set_reset(this_object(), delay); }\n")
        self.world.write("t/resets.c", """\
string log = "";
int passes;
void note(string s) { log += s + ";"; }
int run() {
    clone_object("/obj/r")->setup("due", -10);
    clone_object("/obj/r")->setup("later", 1000);
    clone_object("/obj/plain")->setup("plain", -10);
    clone_object("/obj/fresh");
    set_heart_beat(1);
    return 1;
}
void heart_beat() {
    if (++passes < 2) return;
    write(log + "\\n");
    shutdown(0);
}
""")
        result, out = self.world.test("resets")
        self.assertEqual(out, "reset due;\n", result.stderr)


if __name__ == "__main__":
    unittest.main()
