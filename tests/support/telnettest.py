"""Helpers of the telnetd tests: a server on a free loopback port running the login
probe, raw-socket clients that wait for bytes, and counts of a process's
descriptors and children."""

import os
import re
import socket
import subprocess
import tempfile
import time

import httptest
import mbtest

TELNETD = mbtest.prog("telnetd")
PROBE = os.path.join(mbtest.BUILD, "tests", "telnetd", "login_probe")
SLOW = httptest.SLOW
NEGOTIATION = bytes([255, 253, 1, 255, 253, 31, 255, 253, 33, 255, 251, 1, 255, 251, 3])
REPORT_RE = re.compile(rb"PROBE ([^\r\n]*)\r?\n")


class Server(mbtest.ServerProcess):
    """telnetd -F on 127.0.0.1 and a free port, with the probe as its login program
    unless -l is among args."""

    def __init__(self, args=(), issue=None, prefix=(), **popen):
        self.log = tempfile.TemporaryFile()
        argv = [TELNETD, "-F"]
        if "-l" not in args:
            argv += ["-l", PROBE]
        if issue is not None:
            argv += ["-f", issue]
        for _ in range(20):
            self.port = httptest.free_port()
            self.proc = subprocess.Popen(list(prefix) + argv + ["-b", "127.0.0.1", "-p", str(self.port)]
                                         + list(args), stdin=subprocess.DEVNULL, stdout=self.log,
                                         stderr=self.log, **popen)
            deadline = time.time() + 20 * SLOW
            while time.time() < deadline and self.proc.poll() is None:
                if httptest.listening(self.port):
                    return
                time.sleep(0.02)
            if self.proc.poll() is None:
                raise RuntimeError("telnetd did not listen")
            if b"bind" not in self.stderr():
                raise RuntimeError("telnetd did not start: %r" % self.stderr())
            self.log.seek(0)
            self.log.truncate()
        raise RuntimeError("no free port found")

    def connect(self):
        return Client(socket.create_connection(("127.0.0.1", self.port)))

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def children(self):
        return children(self.proc.pid)

    def fds(self):
        return fd_count(self.proc.pid)

    def wait_no_children(self, timeout=30):
        return httptest.wait_for(lambda: not self.children(), timeout)


class Client:
    """A raw telnet client: bytes in, bytes out, reads that wait for a pattern."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def expect(self, pattern, timeout=30):
        """Reads until pattern (bytes, or a compiled expression) is in what arrived;
        returns everything up to the end of the match and keeps the rest."""
        deadline = time.time() + timeout * SLOW
        while True:
            if isinstance(pattern, bytes):
                at = self.buf.find(pattern)
                end = at + len(pattern) if at >= 0 else -1
            else:
                m = pattern.search(self.buf)
                end = m.end() if m else -1
            if end >= 0:
                got, self.buf = self.buf[:end], self.buf[end:]
                return got
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("no %r in %r" % (pattern, self.buf[-400:]))
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("closed before %r; got %r" % (pattern, self.buf[-400:]))
            self.buf += chunk

    def take(self, count, timeout=30):
        """Exactly count bytes."""
        deadline = time.time() + timeout * SLOW
        while len(self.buf) < count:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("only %d of %d bytes" % (len(self.buf), count))
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("closed after %d of %d bytes" % (len(self.buf), count))
            self.buf += chunk
        got, self.buf = self.buf[:count], self.buf[count:]
        return got

    def report(self, timeout=30):
        """The probe's next report as a dict."""
        line = REPORT_RE.search(self.expect(REPORT_RE, timeout)).group(1).decode()
        return dict(item.split("=", 1) for item in line.split())

    def start_probe(self):
        """Past the negotiation to the probe's first report."""
        assert self.take(len(NEGOTIATION)) == NEGOTIATION
        return self.report()

    def command(self, line):
        """A probe command ended by CR LF, as a telnet client sends Enter."""
        self.send(line.encode() + b"\r\n")

    def raw(self, data, count):
        """Sends data to the probe in raw mode and returns the count bytes it read."""
        self.command("raw %d" % count)
        self.expect(b"READY\r\n")
        self.send(data)
        line = self.expect(re.compile(rb"RAW([0-9a-f ]*)\r\n"))
        return bytes.fromhex(line[line.rindex(b"RAW") + 3:].decode())

    def closed(self, timeout=30):
        """True when the server closes the connection (what arrives is dropped)."""
        deadline = time.time() + timeout * SLOW
        while time.time() < deadline:
            self.sock.settimeout(deadline - time.time())
            try:
                if not self.sock.recv(65536):
                    return True
            except ConnectionResetError:
                return True
            except socket.timeout:
                return False
        return False

    def close(self):
        self.sock.close()


def children(pid):
    """Process ids of pid's children, zombies included."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except FileNotFoundError:
        return []


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))
