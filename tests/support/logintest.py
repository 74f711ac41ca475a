"""Helpers of the login tests: the real login applet on a real pseudo-terminal in
a fixture namespace (fixture /etc, a private /dev whose system-log socket is the
test's own, the probe shell bound over /bin/sh), typing into it and reading what
it shows, the accounts of the fixture and the probe shell's report."""

import errno
import fcntl
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import termios
import time
import unittest

import mbtest
import nsfix

LOGIN = mbtest.prog("login")
MULTIBIN = mbtest.prog("multibin")
PROBE = os.path.join(mbtest.BUILD, "tests", "login", "shell_probe")
# Under emulation everything starts and runs slower.
SLOW = 4 if mbtest.TARGET == "arm" else 1
# The longest wait for any one event; the test fails, not hangs, past it.
LIMIT = 30 * SLOW
HOST = socket.gethostname().encode()
PROMPT = HOST + b" login: "
INCORRECT = b"Login incorrect\r\n"
# Priorities of the records: facility LOG_AUTH (4) with LOG_WARNING and LOG_INFO.
AUTH_WARNING = 4 * 8 + 4
AUTH_INFO = 4 * 8 + 6

PASSWORDS = {"root": "rootpw", "alice": "alice pw", "carol": "carolpw", "dave": "davepw",
             "gina": "ginapw"}


def make_hash(password):
    return subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(),
                          stdout=subprocess.PIPE, check=True).stdout.decode().strip()


class Accounts:
    """A fixture /etc with one account per kind of password field and the homes
    they need, their shell a copy of the probe that every user may run.

    root    hash in passwd, empty shell field (so /bin/sh, the probe bound there)
    alice   hash in passwd, in the groups wheel and staff
    carol   "x", hash in /etc/shadow
    dave    locked: "!" before a hash of his password
    erin    empty field, home directory missing
    frank   "x" without a line in /etc/shadow
    gina    "x", locked hash in /etc/shadow
    hank    "x", empty hash in /etc/shadow
    ivan    empty field, a shell that does not exist"""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="mb-login-")
        os.chmod(self.base, 0o755)
        self.probe = os.path.join(self.base, "shell_probe")
        shutil.copyfile(PROBE, self.probe)
        os.chmod(self.probe, 0o755)
        hashes = {name: make_hash(pw) for name, pw in PASSWORDS.items()}
        self.home = {}
        ids = {}
        for uid, name in enumerate(["alice", "carol", "dave", "frank", "gina", "hank"], 1000):
            ids[name] = uid
        ids.update(root=0, erin=1007, ivan=1008)
        for name, uid in ids.items():
            home = os.path.join(self.base, name)
            if name not in ("erin",):
                os.mkdir(home)
                os.chown(home, uid, uid)
            self.home[name] = home
        p = self.probe
        self.passwd = "".join([
            "root:%s:0:0:root:%s:\n" % (hashes["root"], self.home["root"]),
            "alice:%s:1000:1000:Alice:%s:%s\n" % (hashes["alice"], self.home["alice"], p),
            "carol:x:1001:1001::%s:%s\n" % (self.home["carol"], p),
            "dave:!%s:1002:1002::%s:%s\n" % (hashes["dave"], self.home["dave"], p),
            "frank:x:1003:1003::%s:%s\n" % (self.home["frank"], p),
            "gina:x:1004:1004::%s:%s\n" % (self.home["gina"], p),
            "hank:x:1005:1005::%s:%s\n" % (self.home["hank"], p),
            "erin::1007:1007::%s:%s\n" % (self.home["erin"], p),
            "ivan::1008:1008::%s:/nonexistent/ash\n" % self.home["ivan"],
        ])
        self.group = ("root:x:0:\nwheel:x:10:alice,root\nstaff:x:50:carol,alice\n"
                      "alice:x:1000:\nusers:x:100:dave\n")
        self.shadow = ("root:*:19000:0:99999:7:::\n"
                       "carol:%s:19000:0:99999:7:::\n"
                       "gina:!%s:19000:0:99999:7:::\n"
                       "hank::19000:0:99999:7:::\n" % (hashes["carol"], hashes["gina"]))

    def etc(self, **extra):
        """A new fixture /etc with the account files and the extra files given by
        name (None leaves a file out)."""
        files = {"passwd": self.passwd, "group": self.group, "shadow": self.shadow}
        files.update(extra)
        etc = nsfix.FixtureEtc({k: v for k, v in files.items() if v is not None and k != "shadow"})
        if files.get("shadow") is not None:
            etc.write("shadow", files["shadow"], mode=0o600)
        return etc

    def cleanup(self):
        shutil.rmtree(self.base, ignore_errors=True)


def read_master(master, deadline):
    """The next bytes from the master side of a pseudo-terminal, waiting until the
    time.monotonic() deadline: None when nothing came, b"" once the terminal side is
    closed (which Linux reports as EIO)."""
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([master], [], [], left)[0]:
        return None
    try:
        return os.read(master, 4096)
    except OSError as e:
        if e.errno != errno.EIO:
            raise
        return b""


class Session:
    """login started with args on a new pseudo-terminal that is its controlling
    terminal; the test types on the other side and reads what it shows.

    stdout: None for the terminal, or a file to take the standard output instead."""

    def __init__(self, accounts, etc, args=(), env=None, invoker=None, argv=None, stdout=None):
        self.dev = nsfix.PrivateDev()
        self.master, slave = os.openpty()
        self.tty = os.ttyname(slave)
        self.short_tty = self.tty[len("/dev/"):] if self.tty.startswith("/dev/") else self.tty
        if env is None:
            env = {k: v for k, v in os.environ.items() if k != "TERM"}
        if argv is None:
            argv = [LOGIN]
        cmd = nsfix.command(etc, list(argv) + list(args), invoker=invoker,
                            binds=[(accounts.probe, "/bin/sh")], dev=self.dev)
        self.proc = subprocess.Popen(
            cmd, stdin=slave, stdout=slave if stdout is None else stdout, stderr=slave,
            env=env, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.out = b""
        self.pos = 0
        self.closed = False

    def _read(self, deadline, what):
        data = read_master(self.master, deadline)
        if data is None:
            raise AssertionError("no %s within %d s; so far: %r" % (what, LIMIT, self.out))
        if not data:
            self.closed = True
        self.out += data
        return data

    def expect(self, text, limit=LIMIT):
        """Reads until text has appeared; returns what came since the last
        expect, up to and including text."""
        deadline = time.monotonic() + limit
        while self.out.find(text, self.pos) < 0:
            if self.closed or not self._read(deadline, repr(text)):
                raise AssertionError("terminal closed before %r; got %r" % (text, self.out[self.pos:]))
        end = self.out.find(text, self.pos) + len(text)
        chunk = self.out[self.pos:end]
        self.pos = end
        return chunk

    def echo(self):
        return bool(termios.tcgetattr(self.master)[3] & termios.ECHO)

    def wait_echo_off(self):
        """Waits until the password prompt has turned echo off (the modes are read
        on this side of the terminal)."""
        deadline = time.monotonic() + LIMIT
        while self.echo():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("echo still on; got %r" % self.out)
            time.sleep(0.01)

    def type(self, text):
        os.write(self.master, text)

    def password(self, text):
        """Waits for the password prompt with echo off, then types text."""
        chunk = self.expect(b"Password: ")
        self.wait_echo_off()
        self.type(text)
        return chunk

    def finish(self):
        """Reads until the terminal side is closed and the process has ended;
        returns its exit status and what came since the last expect."""
        deadline = time.monotonic() + LIMIT
        while not self.closed:
            self._read(deadline, "end of the session")
        status = self.proc.wait(timeout=LIMIT)
        chunk = self.out[self.pos:]
        self.pos = len(self.out)
        return status, chunk

    def records(self):
        return self.dev.records()

    def record(self, priority, text):
        """The exact record a LOG_PID program named login sends, with any time stamp."""
        return re.compile(rb"<%d>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d login\[%d\]: %s\Z"
                          % (priority, self.proc.pid, re.escape(text)))

    def close(self):
        if self.master < 0:
            return
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        os.close(self.master)
        self.master = -1
        self.dev.cleanup()


def probe_report(text):
    """The probe shell's report in the terminal output: a dict of lists of texts."""
    start = text.index(b"probe-start\r\n") + len(b"probe-start\r\n")
    end = text.index(b"probe-end\r\n", start)
    items = {}
    for line in text[start:end].split(b"\r\n"):
        if line:
            key, value = line.decode().split("=", 1)
            items.setdefault(key, []).append(value)
    # qemu-arm hands a program it starts the environment in reverse order.
    if mbtest.TARGET == "arm" and "env" in items:
        items["env"].reverse()
    return items


class LoginCase(unittest.TestCase):
    """Tests that share one set of fixture accounts and start sessions on fresh
    fixture /etc directories; every session is stopped after its test."""

    @classmethod
    def setUpClass(cls):
        cls.accounts = Accounts()

    @classmethod
    def tearDownClass(cls):
        cls.accounts.cleanup()

    def session(self, args=(), etc=None, **kw):
        if etc is None:
            etc = self.accounts.etc()
        self.addCleanup(etc.cleanup)
        s = Session(self.accounts, etc, args, **kw)
        self.addCleanup(s.close)
        return s
