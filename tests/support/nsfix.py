"""A fixture /etc for black-box tests of programs that read fixed paths under /etc.

The program runs in a private mount namespace (util-linux `unshare -m`) in which a
private directory is bound over /etc, optionally as another user (`setpriv`), with
more files bound over others where a test asks (a probe program over /bin/sh) and
optionally a private /dev whose system-log socket belongs to the test. The
machine's own /etc, /dev and system log are never touched. Needs root;
`unavailable()` gives the reason when the namespace cannot be made, for a skip."""

import os
import shlex
import shutil
import socket
import subprocess
import tempfile

import mbtest


class FixtureEtc:
    """A temporary directory, readable by every user, standing in for /etc."""

    def __init__(self, files=None):
        self.path = tempfile.mkdtemp(prefix="mb-etc-")
        os.chmod(self.path, 0o755)
        for name, content in (files or {}).items():
            self.write(name, content)

    def write(self, name, content, mode=0o644, owner=0):
        path = os.path.join(self.path, name)
        with open(path, "w") as f:
            f.write(content)
        os.chmod(path, mode)
        os.chown(path, owner, -1)
        return path

    def remove(self, name):
        os.unlink(os.path.join(self.path, name))

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


class PrivateDev:
    """A /dev for the namespace holding only null, the pseudo-terminals (pts, and
    with ptmx the multiplexer that opens new ones) and, as log, a datagram socket
    of the test's own: what the program sends to the system log is captured here,
    and with no console its LOG_CONS fallback writes nowhere."""

    def __init__(self, ptmx=False):
        self.ptmx = ptmx
        self.dir = tempfile.mkdtemp(prefix="mb-dev-")
        self.mount_point = os.path.join(self.dir, "dev")
        os.mkdir(self.mount_point)
        self.log_path = os.path.join(self.dir, "log")
        self.log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.log.bind(self.log_path)
        os.chmod(self.log_path, 0o666)

    def steps(self):
        d = shlex.quote(self.mount_point)
        steps = ["mount -t tmpfs -o mode=0755 mb-dev %s" % d,
                 "mkdir %s/pts && touch %s/null %s/log" % (d, d, d),
                 "mount --bind /dev/null %s/null" % d,
                 "mount --bind /dev/pts %s/pts" % d,
                 "mount --bind %s %s/log" % (shlex.quote(self.log_path), d)]
        # A program that opens pseudo-terminals itself (telnetd) needs their
        # multiplexer as well: the one inside pts, as the kernel finds the
        # pseudo-terminals beside the multiplexer it was opened through.
        if self.ptmx:
            steps.append("ln -s pts/ptmx %s/ptmx" % d)
        return steps + ["mount --move %s /dev" % d]

    def records(self):
        """The records received so far, each as bytes."""
        out = []
        while True:
            try:
                out.append(self.log.recv(65536, socket.MSG_DONTWAIT))
            except BlockingIOError:
                return out

    def cleanup(self):
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def command(etc, argv, user=None, invoker=None, binds=(), dev=None):
    """The command line that runs argv with etc bound over /etc.

    user: a pair of uid and gid to run as, with no supplementary groups.
    invoker: a pair of uid and gid set as the real ids only, the effective ones
    staying root's, as for a set-user-id root program started by that user.
    binds: pairs of (file, existing path) bound over each other after /etc.
    dev: a PrivateDev mounted over /dev."""
    steps = ["mount --bind %s /etc" % shlex.quote(etc.path)]
    for source, target in binds:
        steps.append("mount --bind %s %s" % (shlex.quote(source), shlex.quote(target)))
    if dev is not None:
        steps += dev.steps()
    script = " && ".join(steps) + ' && exec "$@"'
    cmd = ["unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c", script, "sh"]
    if user is not None:
        uid, gid = user
        cmd += ["setpriv", "--reuid", str(uid), "--regid", str(gid), "--clear-groups"]
    elif invoker is not None:
        uid, gid = invoker
        cmd += ["setpriv", "--ruid", str(uid), "--rgid", str(gid), "--clear-groups"]
    return cmd + list(argv)


def run(etc, argv, user=None, **kw):
    """Runs argv (argv[0] is the program's path and is passed as given) in the
    fixture namespace; returns the CompletedProcess with bytes output."""
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("timeout", 60)
    return subprocess.run(command(etc, argv, user), **kw)


def unavailable():
    """None when fixture namespaces work here, else the reason they do not."""
    if os.geteuid() != 0:
        return "not root: bind mounts over /etc need a mount namespace made by root"
    for tool in ("unshare", "setpriv", "mount"):
        if shutil.which(tool) is None:
            return "%s is not installed" % tool
    with FixtureEtc({"probe": "x"}) as etc:
        r = run(etc, ["/bin/sh", "-c", "test -e /etc/probe"])
        if r.returncode != 0:
            return "cannot bind over /etc: %s" % r.stderr.decode(errors="replace").strip()
    return None


def suid_capable_dir(candidates):
    """The first directory among candidates on a mount without nosuid."""
    for d in candidates:
        r = subprocess.run(["findmnt", "-n", "-o", "OPTIONS", "-T", d],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if r.returncode == 0 and "nosuid" not in r.stdout.split(","):
            return d
    return None


def setuid_root_copy(program, candidates=(tempfile.gettempdir(),)):
    """A set-user-id root copy of program, named as the original, in a new
    directory that every user can enter; returns (path, directory) or None when no
    candidate directory allows set-user-id."""
    base = suid_capable_dir(candidates)
    if base is None:
        return None
    d = tempfile.mkdtemp(prefix="mb-suid-", dir=base)
    os.chmod(d, 0o755)
    path = os.path.join(d, os.path.basename(program))
    shutil.copyfile(program, path)
    os.chown(path, 0, 0)
    os.chmod(path, 0o4755)
    return path, d


def setuid_through_emulation():
    """Whether the kernel gives an emulated ARM executable its set-user-id owner:
    only a binfmt_misc entry with the C flag does."""
    for name in ("qemu-arm", "arm"):
        try:
            with open(os.path.join("/proc/sys/fs/binfmt_misc", name)) as f:
                for line in f:
                    if line.startswith("flags:"):
                        return "C" in line.split(":", 1)[1]
        except OSError:
            continue
    return False


def setuid_root_copy_for(test, program):
    """For a unittest case: the path of a set-user-id root copy of program, removed
    after the test; the test is skipped where no such copy can be made or run."""
    if mbtest.TARGET == "arm" and not setuid_through_emulation():
        test.skipTest("set-user-id does not pass through the binfmt_misc entry of qemu-arm "
                      "(no C flag); covered natively")
    made = setuid_root_copy(program)
    if made is None:
        test.skipTest("no directory without nosuid for a set-user-id copy")
    path, d = made
    test.addCleanup(shutil.rmtree, d, True)
    return path
