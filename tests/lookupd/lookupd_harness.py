"""Runs the real lookupd on a free loopback port and talks to it as a client would."""
import os
import queue
import select
import socket
import struct
import subprocess
import threading
import time

LOOKUPD = os.environ.get("ORVIK_LOOKUPD", "build/bin/lookupd")
TIMEOUT = 20  # seconds; generous, for sanitizer builds on a busy machine
BUFFER_SIZE = 108  # a length header and the longest request


def word(value):
    return struct.pack("=i", value)


def bare(kind, text):
    """A request without its length header."""
    if isinstance(text, str):
        text = text.encode("latin-1")
    return word(kind) + text + b"\0"


def frame(kind, text):
    """A length header and its request, as the driver sends them."""
    request = bare(kind, text)
    return word(2) + word(len(request)) + request


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def flood(port, count):
    """Opens `count` connections to a loopback `port` at once and returns them, blocking,
    once each has completed its handshake. While the server does not accept, only as many
    complete as its listen queue holds; the rest fail the call after TIMEOUT seconds."""
    socks = [socket.socket(socket.AF_INET, socket.SOCK_STREAM) for _ in range(count)]
    try:
        for s in socks:
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
        pending, deadline = list(socks), time.monotonic() + TIMEOUT
        while pending and time.monotonic() < deadline:
            _, done, _ = select.select([], pending, [], deadline - time.monotonic())
            for s in done:
                error = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if error:
                    raise AssertionError("connect: " + os.strerror(error))
                pending.remove(s)
        if pending:
            raise AssertionError(f"{len(pending)} of {count} connections never completed")
    except AssertionError:
        for s in socks:
            s.close()
        raise
    for s in socks:
        s.settimeout(TIMEOUT)
    return socks


class Lookupd:
    """One lookupd process. Its standard error is collected line by line; with
    `lost_error_reader` only up to the listening line, and the pipe's reading end is
    closed then, so that every later message meets a pipe without reader."""

    def __init__(self, *extra_args, lost_error_reader=False):
        self.clients = []
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen(
                [LOOKUPD, str(self.port), *extra_args],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE)
            self.lines = queue.Queue()
            self.seen = []
            listening = f"lookupd: listening on port {self.port}."
            self.reader = threading.Thread(
                target=self._read_stderr, args=(listening if lost_error_reader else None,),
                daemon=True)
            self.reader.start()
            try:
                self.expect_log(listening)
                return
            except AssertionError:
                # Someone took the port in between: try another.
                self.proc.wait(TIMEOUT)
                self.reader.join(TIMEOUT)
                if self.proc.returncode != 3:
                    raise
        raise AssertionError("no free port for lookupd")

    def _read_stderr(self, last_line):
        for line in self.proc.stderr:
            text = line.decode("latin-1").rstrip("\n")
            self.lines.put(text)
            if text == last_line:
                self.proc.stderr.close()
                break
        self.lines.put(None)

    def next_log(self, waiting_for):
        """The next line lookupd writes on its standard error."""
        try:
            line = self.lines.get(timeout=TIMEOUT)
        except queue.Empty:
            line = None
        if line is None:
            raise AssertionError(f"lookupd never wrote {waiting_for}; it wrote {self.seen!r}")
        self.seen.append(line)
        return line

    def expect_log(self, expected):
        """Waits for `expected` on lookupd's standard error, skipping other lines."""
        while self.next_log(repr(expected)) != expected:
            pass

    def client(self):
        c = Client(socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT))
        self.clients.append(c)
        return c

    def connect(self, slot):
        """A client that lookupd has put in `slot`."""
        c = self.client()
        self.expect_log(f"new_conn_handler: connection {slot} from 127.0.0.1.")
        return c

    def stop(self):
        """Stops lookupd, failing if it had already stopped (crashed) on its own."""
        for c in self.clients:
            c.close()
        crashed = self.proc.poll()
        if crashed is None:
            self.proc.terminate()
            self.proc.wait(TIMEOUT)
        self.reader.join(TIMEOUT)
        self.proc.stderr.close()
        if crashed is not None:
            rest = []
            while not self.lines.empty():
                rest.append(self.lines.get())
            raise AssertionError(f"lookupd stopped with code {crashed}: {self.seen + rest!r}")


class Client:
    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def read_line(self):
        while b"\n" not in self.pending:
            data = self.sock.recv(4096)
            if not data:
                raise AssertionError(f"connection closed; got {self.pending!r}")
            self.pending += data
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode("latin-1") + "\n"

    def ask(self, kind, text):
        self.send(frame(kind, text))
        return self.read_line()

    def read_to_end(self):
        data = self.pending
        while True:
            chunk = self.sock.recv(4096)
            if not chunk:
                return data
            data += chunk

    def close(self):
        self.sock.close()
