"""Helpers of the CGI tests: the compiled probe script and what it reports, shell
scripts in a document root, and requests whose parts arrive apart while the client
keeps its side open."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import mbtest
from httptest import SLOW, children, read_all, wait_for

PROBE = os.path.join(mbtest.BUILD, "tests", "httpd", "cgi_probe")


def fnv1a(data):
    """The 64-bit FNV-1a hash the probe prints for its input."""
    h = 0xCBF29CE484222325
    mask = 0xFFFFFFFFFFFFFFFF
    prime = 0x100000001B3
    for b in memoryview(data).tolist():
        h = ((h ^ b) * prime) & mask
    return h


def input_line(data):
    return "%d %016x" % (len(data), fnv1a(data))


def link_probe(home, rel):
    """Puts the probe at rel below the home (a symbolic link) and returns its path."""
    p = os.path.join(home.path, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    os.symlink(PROBE, p)
    return p


def shell_script(home, rel, body):
    """An executable /bin/sh script at rel below the home."""
    return home.file(rel, "#!/bin/sh\n" + body, mode=0o755)


class Probe:
    """What the probe reported: argv, cwd, env (in order) and input."""

    def __init__(self, body):
        self.argv, self.env = [], []
        self.cwd = self.input = None
        for line in body.decode("latin-1").splitlines():
            key, _, value = line.partition("=")
            if key == "argv":
                self.argv.append(value)
            elif key == "env":
                self.env.append(value)
            elif key == "cwd":
                self.cwd = value
            elif key == "input":
                self.input = value
        # qemu-arm hands a program it starts the environment in reverse order.
        if mbtest.TARGET == "arm":
            self.env.reverse()

    def var(self, name):
        for e in self.env:
            n, _, v = e.partition("=")
            if n == name:
                return v
        return None

    def names(self):
        return [e.partition("=")[0] for e in self.env]


def exchange(port, parts, wait=None, src="127.0.0.1", timeout=30):
    """Sends each part without closing the sending side, calling wait (when given)
    before every part but the first, and returns everything until the server closes.
    A server that closes before it has read everything ends the sending, not the
    exchange."""
    with socket.socket() as s:
        s.settimeout(timeout * SLOW)
        s.bind((src, 0))
        s.connect(("127.0.0.1", port))
        try:
            for i, part in enumerate(parts):
                if i and wait:
                    wait()
                s.sendall(part)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server answered without reading everything
        return read_all(s)


def script_started(server_pid):
    """A wait for exchange: until a connection process of the server that was not
    there yet when this was called has a child, its script. The server has then read
    the whole header block."""
    before = set(children(server_pid))

    def wait():
        if not wait_for(lambda: any(children(c) for c in set(children(server_pid)) - before)):
            raise AssertionError("no script started")
    return wait


BROWSER_FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync"]


def chromium():
    """The path of Debian's chromium, which scripts/deps.sh installs with the check
    group. Raises unittest.SkipTest with the reason when it is missing."""
    path = shutil.which("chromium")
    if not path:
        raise unittest.SkipTest("chromium is not installed (scripts/deps.sh check "
                                "installs it)")
    return path


def browser(url, *args, budget_ms=5000):
    """The DOM that headless chromium built for url, after scripts and navigations
    it started have run for up to budget_ms of virtual time."""
    profile = tempfile.mkdtemp(prefix="cgi-chromium-")
    try:
        argv = [chromium()] + BROWSER_FLAGS + ["--user-data-dir=" + profile,
                                              "--virtual-time-budget=%d" % budget_ms]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")
        r = subprocess.run(argv + list(args) + [url], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        return r
    finally:
        shutil.rmtree(profile, ignore_errors=True)
