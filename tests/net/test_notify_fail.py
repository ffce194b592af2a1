"""The notify-fail text of a connected user passes through process_string when it is
shown: its calls run in the command giver under the backbone user id, and the giver's
own user id is back afterwards, also when a call failed with an error."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "world"))
from world import DRIVER, World  # noqa: E402
from test_connections import Client, PLAIN_PROMPT  # noqa: E402

USER = r"""
void logon() {
    seteuid("Root");
    enable_commands();
    add_action("fail", "fail");
    add_action("fail_badly", "failbadly");
    add_action("show_euid", "euid");
    write("ready\n");
}
int fail(string arg) { notify_fail("No, @@who@@ (@@level|3@@).\n"); return 0; }
int fail_badly(string arg) { notify_fail("@@boom@@\n"); return 0; }
int show_euid(string arg) { write("euid " + geteuid(this_object()) + "\n"); return 1; }
string who() { return geteuid(this_object()) + " as " + file_name(this_object()); }
string level(string n) { return "level " + n; }
string boom() { error("boom\n"); }
"""


class NotifyFail(unittest.TestCase):
    def test_notify_fail_calls_run_as_the_giver_under_the_backbone_id(self):
        world = World()
        self.addCleanup(world.close)
        world.write("secure/master.c", world.read("secure/master.c") +
                    'object connect() { return clone_object("/obj/user"); }\n')
        world.write("obj/user.c", USER)
        world.write("t/serve.c", "int run() { return 1; }\n")
        proc = subprocess.Popen([DRIVER, world.config, "-N", "-fserve"], cwd=world.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for got in proc.stderr:
            if got.startswith(b"Setting up IPC on port"):
                break
        client = Client(world.port)
        try:
            client.read_until(b"ready\r\n")
            self.assertEqual(client.command("fail", PLAIN_PROMPT),
                             b"No, Backbone as /obj/user#0 (level 3).\r\n" + PLAIN_PROMPT)
            self.assertEqual(client.command("euid", PLAIN_PROMPT), b"euid Root\r\n" + PLAIN_PROMPT)
            self.assertEqual(client.command("failbadly", b"\r\n"), b"Something went wrong.\r\n")
            self.assertEqual(client.command("euid", PLAIN_PROMPT), b"euid Root\r\n" + PLAIN_PROMPT)
        finally:
            client.close()
            proc.kill()
            _, err = proc.communicate()
        for fault in (b"AddressSanitizer", b"runtime error:", b"LeakSanitizer"):
            self.assertNotIn(fault, err, err.decode(errors="replace")[-3000:])


if __name__ == "__main__":
    unittest.main()
