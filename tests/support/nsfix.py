"""A fixture /etc for black-box tests of programs that read fixed paths under /etc.

The program runs in a private mount namespace (util-linux `unshare -m`) in which a
private directory is bound over /etc, optionally as another user (`setpriv`). The
machine's own /etc is never touched. Needs root; `unavailable()` gives the reason
when the namespace cannot be made, for a skip."""

import os
import shutil
import subprocess
import tempfile

# Run inside the new namespace: bind the fixture over /etc, then start the rest.
_ENTER = 'mount --bind "$1" /etc && shift && exec "$@"'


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


def command(etc, argv, user=None):
    """The command line that runs argv with etc bound over /etc, as user (a pair
    of uid and gid, with no supplementary groups) when given."""
    cmd = ["unshare", "-m", "--propagation", "private", "--",
           "/bin/sh", "-c", _ENTER, "sh", etc.path]
    if user is not None:
        uid, gid = user
        cmd += ["setpriv", "--reuid", str(uid), "--regid", str(gid), "--clear-groups"]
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
