"""make demo started as root: the demo's web server serves the example site, CGI
scripts included, under the unprivileged identity nobody, never as root. The demo
runs in a network namespace of its own, so its fixed port 8080 is private."""

import os
import shutil
import signal
import select
import subprocess
import time
import unittest

import mbtest
from httptest import SLOW, children

DEMO = os.path.join(mbtest.SOURCE, "scripts", "demo.sh")
NOBODY = "65534"


def skip_reason():
    if os.geteuid() != 0:
        return "not root: the demo lowers its identity only when started as root"
    for tool in ("unshare", "nsenter", "ip", "curl"):
        if shutil.which(tool) is None:
            return "%s is not installed" % tool
    return None


def ids(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return line.split()[1:]
    return None


def is_httpd(pid):
    """Whether one of the process's arguments names the httpd link (under emulation
    the first argument is the emulator's)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    return any(os.path.basename(a) == b"httpd" for a in args[:2])


@unittest.skipIf(skip_reason(), skip_reason())
class DemoAsRoot(unittest.TestCase):
    def setUp(self):
        # The demo shell is the namespace's first process (unshare and sh exec).
        self.demo = subprocess.Popen(
            ["unshare", "-n", "--", "sh", "-c", 'ip link set lo up && exec sh "$0" "$1"',
             DEMO, mbtest.BUILD],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True)
        self.addCleanup(self.stop)
        self.output = b""

    def stop(self):
        # The demo's trap ends the server on TERM; anything left of the group after
        # that is killed.
        if self.demo.poll() is None:
            self.demo.send_signal(signal.SIGTERM)
            try:
                self.demo.wait(timeout=30 * SLOW)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.demo.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.demo.wait()
        self.demo.stdout.close()

    def wait_for_start(self):
        """Reads the demo's output up to its line saying the server was started,
        which it prints inside its own network namespace."""
        deadline = time.monotonic() + 60 * SLOW
        fd = self.demo.stdout.fileno()
        while b"\nhttpd: http://" not in b"\n" + self.output:
            left = deadline - time.monotonic()
            ready = select.select([fd], [], [], max(left, 0))[0]
            chunk = os.read(fd, 4096) if ready else b""
            if not chunk:
                self.fail("the demo did not start its server:\n" +
                          self.output.decode(errors="replace"))
            self.output += chunk

    def get(self, path):
        """A page from inside the demo's namespace, once the server answers."""
        return subprocess.run(
            ["nsenter", "--net=/proc/%d/ns/net" % self.demo.pid, "curl", "-s", "-S",
             "-i", "--retry-connrefused", "--retry", "60", "--retry-delay", "1",
             "--max-time", str(30 * SLOW), "http://127.0.0.1:8080" + path],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120 * SLOW)

    def test_server_and_scripts_run_as_nobody(self):
        self.wait_for_start()
        r = self.get("/cgi-bin/panel")
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.assertTrue(r.stdout.startswith(b"HTTP/1.0 200 OK\r\n"), r.stdout[:200])
        # The answer came from the accept loop, which starts after the identity change.
        # Started as root the demo also runs telnetd beside it: take the web server.
        servers = [pid for pid in children(self.demo.pid) if is_httpd(pid)]
        self.assertEqual(len(servers), 1, servers)
        self.assertEqual(ids(servers[0], "Uid"), [NOBODY] * 4)
        self.assertEqual(ids(servers[0], "Gid"), [NOBODY] * 4)


if __name__ == "__main__":
    mbtest.main()
