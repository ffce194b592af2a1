"""lookupd's command line, start-up failures and signals, on the real binary."""
import signal
import socket
import subprocess
import unittest

from lookupd_harness import LOOKUPD, TIMEOUT, Lookupd, free_port, word

NO_PORT = "lookupd: first arg must be port number.\n"
BAD_PORT = "lookupd: malformed port number.\n"
BAD_LIST = "lookupd: malformed address list.\n"
USAGE = "lookupd: usage: lookupd port [address,...]\n"


def run(*args):
    return subprocess.run([LOOKUPD, *args], capture_output=True, text=True, timeout=TIMEOUT)


class CommandLine(unittest.TestCase):
    def test_refused_command_lines(self):
        cases = [
            ([], 1, NO_PORT),
            (["4001", "127.0.0.1", "extra"], 1, USAGE),
            (["0"], 2, BAD_PORT),
            (["port"], 2, BAD_PORT),
            (["-1"], 2, BAD_PORT),
            (["65536"], 2, BAD_PORT),  # not wrapped round to 0
            (["69537"], 2, BAD_PORT),  # not wrapped round to 4001
            (["4001", "10.0.0.1,localhost"], 2, BAD_LIST),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual((result.returncode, result.stderr), (code, message))

    def test_port_in_use(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
            taken.bind(("127.0.0.1", free_port()))
            taken.listen()
            result = run(str(taken.getsockname()[1]))
        self.assertEqual(result.returncode, 3)
        self.assertTrue(result.stderr.startswith("init_conn_sock: bind: "), result.stderr)

    def test_listed_addresses_keep_loopback(self):
        server = Lookupd("10.1.2.3,192.168.7.7")
        self.addCleanup(server.stop)
        self.assertEqual(server.connect(0).ask(1, "localhost"), "localhost 127.0.0.1\n")

    def test_serves_on_without_an_error_reader(self):
        # Standard error is a pipe whose reader has gone: every message now raises
        # SIGPIPE and fails, and lookupd must neither spin nor stop.
        server = Lookupd(lost_error_reader=True)
        self.addCleanup(lambda: server.proc.poll() is None and server.proc.kill())
        client = server.client()  # announced on the broken pipe
        self.addCleanup(client.close)
        client.send(word(7))      # and so is this stray word
        for _ in range(3):
            self.assertEqual(client.ask(1, "localhost"), "localhost 127.0.0.1\n")
        server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(server.proc.wait(TIMEOUT), -signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
