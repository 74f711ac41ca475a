"""Helpers of the httpd tests: a server on a free loopback port, raw requests from
chosen loopback source addresses, response parsing, and runs in private network or
mount namespaces."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import mbtest

MULTIBIN = mbtest.prog("multibin")
# Under emulation everything starts and runs slower.
SLOW = 4 if mbtest.TARGET == "arm" else 1
DATE_RE = rb"[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


HTTPD = mbtest.prog("httpd")


def httpd_argv(args):
    """The applet link's path (its base name picks the applet) and the arguments."""
    return [HTTPD] + list(args)


class Server(mbtest.ServerProcess):
    """httpd -f on 127.0.0.1 and a free port, serving home with conf as -c file.

    The port is found by binding port 0; if the server loses the race for it (its
    bind fails), it is started again on another one."""

    def __init__(self, home, conf=None, args=(), prefix=(), env=None, ip="127.0.0.1"):
        self.home = home
        self.log = tempfile.TemporaryFile()
        for _ in range(20):
            self.port = free_port()
            argv = httpd_argv(["-f", "-p", "%s:%d" % (ip, self.port), "-h", home])
            if conf is not None:
                argv += ["-c", conf]
            argv += list(args)
            self.proc = subprocess.Popen(list(prefix) + argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                         stderr=self.log, env=env)
            if self._wait_ready(ip):
                return
            if b"bind" not in self.stderr():
                raise RuntimeError("httpd did not start: %r" % self.stderr())
            self.proc.wait()
            self.log.seek(0)
            self.log.truncate()
        raise RuntimeError("no free port found")

    def _wait_ready(self, ip):
        deadline = time.time() + 20 * SLOW
        while time.time() < deadline:
            if self.proc.poll() is not None:
                return False
            if listening(self.port, ip):
                return True
            time.sleep(0.02)
        raise RuntimeError("httpd did not listen")

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def request(self, data, src="127.0.0.1", timeout=30):
        return request(self.port, data, src=src, timeout=timeout)

    def get(self, path, headers=(), src="127.0.0.1"):
        text = "GET %s HTTP/1.0\r\n" % path
        for h in headers:
            text += h + "\r\n"
        return parse(self.request((text + "\r\n").encode(), src=src))

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)


def listening(port, ip="127.0.0.1"):
    """True when a socket listens on ip:port (read from /proc, no connection made)."""
    want = "%s:%04X" % (socket.inet_aton(ip)[::-1].hex().upper(), port)
    anyaddr = "00000000:%04X" % port
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and fields[1] in (want, anyaddr):
                return True
    return False


def server_has_read(client, port):
    """True when the server side of the loopback connection of socket client, whose
    server listens on port, has read everything the client sent (its receive queue
    in /proc/net/tcp is empty)."""
    local = "%s:%04X" % (socket.inet_aton(client.getsockname()[0])[::-1].hex().upper(),
                         client.getsockname()[1])
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(":%04X" % port) and fields[2] == local:
                return int(fields[4].split(":")[1], 16) == 0
    return False


def request(port, data, src="127.0.0.1", timeout=30, dst="127.0.0.1"):
    """Sends data from source address src, half-closes, and returns everything
    until the server closes."""
    with socket.socket() as s:
        s.settimeout(timeout * SLOW)
        s.bind((src, 0))
        s.connect((dst, port))
        if data:
            s.sendall(data)
        # The end of input ends the request as an empty line would.
        s.shutdown(socket.SHUT_WR)
        return read_all(s)


class Response:
    def __init__(self, raw):
        self.raw = raw
        head, sep, self.body = raw.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        self.status_line = lines[0].decode("latin-1")
        parts = self.status_line.split(" ", 2)
        self.status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None
        self.headers = []
        for line in lines[1:]:
            name, _, value = line.decode("latin-1").partition(": ")
            self.headers.append((name, value))

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def names(self):
        return [n for n, _ in self.headers]


def parse(raw):
    return Response(raw)


def error_page(code, reason, text, extra=b""):
    """The exact bytes of an error response, with the date as a regular expression."""
    head = (b"HTTP/1.0 %d %s\r\nContent-type: text/html\r\nDate: " % (code, reason)
            + b"DATE" + b"\r\nConnection: close\r\n" + extra + b"\r\n")
    page = (b"<HTML><HEAD><TITLE>%d %s</TITLE></HEAD>\n<BODY><H1>%d %s</H1>\n%s\n"
            b"</BODY></HTML>\n" % (code, reason, code, reason, text))
    return re.compile(re.escape(head + page).replace(b"DATE", DATE_RE) + rb"\Z")


def curl(*args, timeout=60):
    return subprocess.run(["curl", "-s", "-S", "--max-time", str(timeout * SLOW)] + list(args),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout * SLOW + 10)


class Home:
    """A private document root that is removed afterwards."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="httpd-test-")
        os.chmod(self.path, 0o755)

    def file(self, rel, data=b"", mode=None):
        p = os.path.join(self.path, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        if mode is not None:
            os.chmod(p, mode)
        return p

    def dir(self, rel):
        p = os.path.join(self.path, rel)
        os.makedirs(p, exist_ok=True)
        return p

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


def wait_for(pred, timeout=10):
    deadline = time.time() + timeout * SLOW
    while time.time() < deadline:
        if pred():
            return True
        time.sleep(0.02)
    return False


def in_netns(script):
    """Runs a shell script as root in a private network namespace whose loopback is
    up; fixed ports are safe there. Returns the completed process."""
    return subprocess.run(["unshare", "-n", "sh", "-ec", "ip link set lo up\n" + script],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60 * SLOW)


def with_account_files(passwd, group):
    """A command prefix that runs the rest in a private mount namespace where the
    given texts are /etc/passwd and /etc/group."""
    d = tempfile.mkdtemp(prefix="httpd-etc-")
    with open(os.path.join(d, "passwd"), "w") as f:
        f.write(passwd)
    with open(os.path.join(d, "group"), "w") as f:
        f.write(group)
    script = ('mount --bind "$1/passwd" /etc/passwd && mount --bind "$1/group" /etc/group'
              ' && shift && exec "$@"')
    return ["unshare", "-m", "sh", "-c", script, "sh", d]


def process_status(pid):
    """The Uid, Gid and Groups lines of /proc/PID/status."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Uid", "Gid", "Groups"):
                out[key] = value.split()
    return out


def connected_pair():
    """Both ends of a loopback TCP connection: (client, server side), as an internet
    super-server hands the server side to httpd -i."""
    with socket.socket() as lst:
        lst.bind(("127.0.0.1", 0))
        lst.listen()
        client = socket.create_connection(lst.getsockname())
        conn, _ = lst.accept()
    return client, conn


def inetd_exchange(args, data):
    """Runs httpd -i with args on one loopback connection, sends data, and returns
    everything it answered and the processor time (user and system seconds) the
    server process spent."""
    client, conn = connected_pair()
    with client, conn:
        proc = subprocess.Popen([HTTPD, "-i"] + list(args), stdin=conn, stdout=conn,
                                stderr=subprocess.DEVNULL)
        conn.close()
        try:
            client.settimeout(60 * SLOW)
            client.sendall(data)
            answer = read_all(client)
        except BaseException:
            proc.kill()
            raise
        finally:
            # wait4 reaps it and gives its resource use.
            _, _, usage = os.wait4(proc.pid, 0)
            proc.returncode = 0
    return answer, usage.ru_utime + usage.ru_stime


def read_all(s, timeout=None):
    """Everything the peer sends on socket s until it closes (or resets); with a
    timeout in seconds, a peer that stays silent that long fails the read."""
    if timeout is not None:
        s.settimeout(timeout * SLOW)
    chunks = []
    while True:
        try:
            b = s.recv(65536)
        except ConnectionResetError:
            break
        if not b:
            break
        chunks.append(b)
    return b"".join(chunks)


def running(pid):
    """True while pid exists and has not ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


def children(pid):
    """The pids of the processes whose parent is pid."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name in parentheses may hold blanks; the parent pid is the
        # second field after it.
        if int(stat.rpartition(")")[2].split()[1]) == pid:
            out.append(int(name))
    return out


def signal_sets(pid):
    """The SigPnd, ShdPnd, SigBlk, SigIgn and SigCgt masks of /proc/PID/status as
    numbers; bit n-1 stands for signal n."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("SigPnd", "ShdPnd", "SigBlk", "SigIgn", "SigCgt"):
                out[key] = int(value, 16)
    return out


def signal_when_asleep(pid, sig):
    """Sends sig to pid once it waits in the kernel for an event (state S: a blocked
    read, write or select), then waits until the signal is no longer pending, that
    is until pid has taken it. False when either wait fails."""
    def asleep():
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] == "S"
    if not wait_for(asleep):
        return False
    os.kill(pid, sig)
    bit = 1 << (sig - 1)
    return wait_for(lambda: not (signal_sets(pid)["SigPnd"] | signal_sets(pid)["ShdPnd"]) & bit)
