"""Real telnet clients (Debian's inetutils-telnet and telnet-ssl's client) against
telnetd and the real login applet, with fixture accounts in a private mount
namespace: log in, run a command, follow a window resize, pass a byte 255, log
out and see the session closed and its child reaped."""

import fcntl
import os
import re
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import logintest
import mbtest
import nsfix
import telnettest

SLOW = telnettest.SLOW
LIMIT = 30 * SLOW
CLIENTS = [("inetutils-telnet", "/usr/bin/inetutils-telnet"), ("telnet-ssl", "/usr/bin/telnet-ssl")]
PASSWORD = "tel net 13"


def login_not_built():
    """The reason to skip when the login applet is still the placeholder."""
    r = mbtest.run(logintest.LOGIN, [logintest.LOGIN, "--help"])
    if b"not built yet" in r.stdout + r.stderr:
        return "the login applet is not built yet"
    return None


def skip_reason():
    return nsfix.unavailable() or login_not_built() or (
        None if shutil.which("openssl") else "openssl is not installed (fixture password hash)")


class Terminal:
    """A client program on a pseudo-terminal of its own, as a user runs it."""

    def __init__(self, argv, rows=24, cols=80):
        self.master, slave = os.openpty()
        self.resize(rows, cols)
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                                     preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.out = b""
        self.pos = 0

    def resize(self, rows, cols):
        # On the master side: the kernel sends SIGWINCH to the client.
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def type(self, text):
        os.write(self.master, text)

    def expect(self, pattern, limit=LIMIT):
        """Reads until pattern (bytes or compiled) appears after the last match."""
        deadline = time.monotonic() + limit
        while True:
            if isinstance(pattern, bytes):
                at = self.out.find(pattern, self.pos)
                end = at + len(pattern) if at >= 0 else -1
            else:
                m = pattern.search(self.out, self.pos)
                end = m.end() if m else -1
            if end >= 0:
                chunk, self.pos = self.out[self.pos:end], end
                return chunk
            data = logintest.read_master(self.master, deadline)
            if data is None:
                raise AssertionError("no %r; got %r" % (pattern, self.out[self.pos:][-600:]))
            if not data:
                raise AssertionError("client ended before %r; got %r" % (pattern, self.out[self.pos:]))
            self.out += data

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        os.close(self.master)


@unittest.skipIf(skip_reason(), skip_reason())
class RealClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="telnetd-clients-")
        os.chmod(cls.base, 0o755)
        home = os.path.join(cls.base, "home")
        os.mkdir(home)
        os.chown(home, 1300, 1300)
        cls.etc = nsfix.FixtureEtc({
            "passwd": "root:*:0:0:root:/root:/bin/sh\n"
                      "tess:%s:1300:1300:Tess:%s:/bin/sh\n" % (logintest.make_hash(PASSWORD), home),
            "group": "root:x:0:\ntess:x:1300:\n",
        })
        cls.dev = nsfix.PrivateDev(ptmx=True)
        cls.srv = telnettest.Server(args=["-l", logintest.LOGIN, "-f", "/nonexistent"],
                                    prefix=nsfix.command(cls.etc, [], dev=cls.dev))

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.dev.cleanup()
        cls.etc.cleanup()
        shutil.rmtree(cls.base, ignore_errors=True)

    def session(self, client):
        t = Terminal([client, "-8", "127.0.0.1", str(self.srv.port)])
        try:
            t.expect(logintest.PROMPT)
            t.type(b"tess\r")
            t.expect(b"Password: ")
            t.type(PASSWORD.encode() + b"\r")
            t.expect(b"$ ")
            t.type(b"echo logged-in-as-$(id -un)-$((6*7))\r")
            t.expect(b"logged-in-as-tess-42\r\n")
            t.expect(b"$ ")
            t.type(b"stty size\r")
            t.expect(b"24 80\r\n")
            t.expect(b"$ ")

            # The client reports the new size; the shell sees it once the report
            # has passed the server.
            t.resize(40, 132)
            deadline = time.monotonic() + LIMIT
            while True:
                t.type(b"stty size\r")
                size = t.expect(re.compile(rb"\d+ \d+\r\n"))
                t.expect(b"$ ")
                if size.endswith(b"40 132\r\n"):
                    break
                self.assertLess(time.monotonic(), deadline, "size stays %r" % size)

            # A typed 255 is sent doubled and reaches the shell as one byte.
            t.type(b"read -r v; printf '%s' \"$v\" | od -An -tu1\r")
            t.type(b"a\xffb\r")
            t.expect(re.compile(rb"97 +255 +98\s*\r\n"))
            t.expect(b"$ ")

            self.assertEqual(len(self.srv.children()), 1)
            t.type(b"exit\r")
            t.expect(b"Connection closed by foreign host.")
            t.proc.wait(timeout=LIMIT)
            self.assertTrue(self.srv.wait_no_children(), "child not reaped: %r" % self.srv.children())
        finally:
            t.close()

    def test_clients(self):
        for name, path in CLIENTS:
            with self.subTest(client=name):
                if not os.access(path, os.X_OK):
                    self.skipTest("%s is not installed" % name)
                self.session(path)


if __name__ == "__main__":
    mbtest.main()
