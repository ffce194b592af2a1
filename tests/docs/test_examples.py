"""Every example of docs/*.md, compiled and run by the real driver: each ```c block is
written to a copy of the test world and loaded by a connected user, and what it prints
must equal the ```text block after it (nothing when there is none), the error that
escapes the load the ```error block (none when there is none), and what the debug log
gains meanwhile the ```log block (when there is one; the frames of the runner's own
command are left out of its trace backs)."""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "world"), os.path.join(HERE, "..", "net")]
from world import DRIVER, World  # noqa: E402
from test_connections import Client, IAC, GA, listening  # noqa: E402

import docs  # noqa: E402

# The connection's object: "run <file>" loads the file as a command of this user, then
# writes \x01, the error that escaped the load (if any), \x01, and, for "runlog", what
# the debug log gained meanwhile; "stop" stops the driver. No prompt text: a command's
# answer ends at IAC GA.
RUNNER = r"""
void logon() { write("ready\n"); }
void write_prompt() { }
string process_input(string line) {
    string file, err, mark;
    int before, after;
    if (line == "stop") shutdown(0);
    if (sscanf(line, "run%s %s", line, file) != 2) return " ";
    before = file_size("/log/debug.log");
    err = catch(call_other(file, "?"));
    mark = sprintf("%c", 1);
    write(mark + (err ? err : "") + mark);
    after = file_size("/log/debug.log");
    if (line == "log" && after > before)
        write(read_bytes("/log/debug.log", before, after - before));
    return " ";
}
"""

# What the examples may rely on: a world that lets them shadow, hide, open sockets and
# call efuns with efun::, and that shows its compile errors to the user who loads the file.
MASTER_ADDITIONS = r"""
object connect() { return clone_object("/docs/runner"); }
int valid_shadow(object ob) { return 1; }
int valid_hide(object ob) { return 1; }
int valid_socket(object ob, string operation, mixed *info) { return 1; }
int valid_override(string file, string name) { return 1; }
void log_error(string file, string text) { write(text); }
"""

# Output that an example may leave behind (call-outs, heart beats) arrives within this
# many seconds.
LATE_OUTPUT = 20


class Examples(unittest.TestCase):
    def test_every_example_prints_what_its_page_says(self):
        examples = [e for page in docs.doc_pages() for e in docs.examples(page)]
        self.assertTrue(examples)
        paths = [e.path for e in examples]
        self.assertEqual(sorted(p for p in set(paths) if paths.count(p) > 1), [],
                         "examples that name the same file")
        world = World()
        try:
            world.write("secure/master.c", world.read("secure/master.c") + MASTER_ADDITIONS)
            world.write("docs/runner.c", RUNNER)
            world.write("t/serve.c", "int run() { return 1; }\n")
            for e in examples:
                world.write(e.path[1:], e.code)
            failures = self.run_examples(world, examples)
            self.assertEqual(failures, [], "\n\n".join(failures))
        finally:
            world.close()

    def run_examples(self, world, examples):
        # The examples that show times show them in UTC.
        env = dict(os.environ, TZ="UTC")
        with open(os.path.join(world.dir, "out"), "w") as out:
            proc = subprocess.Popen([DRIVER, world.config, "-N", "-fserve"], cwd=world.dir,
                                    stdout=out, stderr=subprocess.STDOUT, env=env)
        try:
            for _ in range(600):
                if listening(world.port) or proc.poll() is not None:
                    break
                time.sleep(0.05)
            client = Client(world.port)
            client.read_until(b"ready\r\n")
            failures = []
            for e in examples:
                if e.path.endswith(".c"):
                    failures += self.check(client, e)
            # A clean stop, so that the leak check sees what the examples left behind.
            client.line("stop")
            proc.wait(timeout=60)
            client.close()
            return failures
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            with open(os.path.join(world.dir, "out"), errors="replace") as f:
                driver_output = f.read()
            for fault in ("AddressSanitizer", "runtime error:", "LeakSanitizer"):
                self.assertNotIn(fault, driver_output, driver_output[-3000:])

    def check(self, client, example):
        wanted = example.expected
        client.line(("runlog " if "log" in wanted else "run ") + example.path)
        answer = text_of(client.read_until(IAC + GA)[:-2])
        got = dict(zip(("text", "error", "log"), answer.split("\x01")))
        # Output that comes later (a call-out, a heart beat) belongs to this example too,
        # whether it came in with the answer or comes after it.
        got["text"] += text_of(client.buf)
        client.buf = b""
        text = wanted.get("text", "")
        deadline = time.time() + LATE_OUTPUT
        while len(got["text"]) < len(text) and text.startswith(got["text"]):
            if time.time() > deadline:
                break
            client.sock.settimeout(max(0.1, deadline - time.time()))
            try:
                got["text"] += text_of(client.sock.recv(65536))
            except OSError:
                break
        client.sock.settimeout(20)
        got["log"] = without_runner_frames(got["log"])
        wanted = {"text": text, "error": wanted.get("error", ""), "log": wanted.get("log")}
        return ["%s: the %s differs\n--- expected\n%s--- got\n%s"
                % (example.where(), kind, want, got[kind])
                for kind, want in wanted.items() if want is not None and got[kind] != want]


def text_of(data):
    return data.replace(b"\r\n", b"\n").decode(errors="replace")


def without_runner_frames(log):
    """A trace back without the frames of the runner's command that loaded the example
    (each a frame line naming docs/runner and the argument and local lines after it)."""
    kept, skipping = [], False
    for line in log.splitlines(keepends=True):
        if line.startswith("'"):
            skipping = "docs/runner" in line
        elif not line.startswith(("arguments were", "locals were")):
            skipping = False
        if not skipping:
            kept.append(line)
    return "".join(kept)

if __name__ == "__main__":
    unittest.main()
