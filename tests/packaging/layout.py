"""Helpers of the packaging tests: the install layout, install trees made from the
build, links resolved inside such a tree, ELF sections, and whether an applet is
built yet."""

import os
import re
import shutil
import socket
import subprocess
import tempfile

import mbtest

MAN = os.path.join(mbtest.SOURCE, "man")
EXAMPLES = os.path.join(mbtest.SOURCE, "examples", "etc")
# Where multibin and its login link live whatever the prefix: the directory of
# telnetd's default login program.
LOGIN_BINDIR = "/bin"
SERVER_LINKS = ("httpd", "telnetd")


def project_version():
    """The version the build tree was configured with."""
    with open(os.path.join(mbtest.BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.*)$", f.read(), re.M).group(1)


def installed_env():
    """The environment for running programs of an install tree. The cross build's
    programs find the target's libcrypt through the build's run path; installed
    ones have none, so the emulated loader is told where it is."""
    env = dict(os.environ)
    if mbtest.TARGET == "arm":
        env["QEMU_SET_ENV"] = "LD_LIBRARY_PATH=" + os.path.join(
            os.path.realpath(mbtest.BUILD), "sysroot", "lib", "arm-linux-gnueabi")
    return env


def pages():
    """The manual pages of the tree, as file names (httpd.8, ...)."""
    return sorted(p for p in os.listdir(MAN) if not p.startswith("."))


def install(prefix, strip=True):
    """A DESTDIR install of the build with the given prefix; returns the tree's
    root, removed again at the end of the test run by the caller's cleanup."""
    dest = tempfile.mkdtemp(prefix="mb-install-")
    argv = ["cmake", "--install", mbtest.BUILD, "--prefix", prefix]
    if strip:
        argv.append("--strip")
    r = subprocess.run(argv, env=dict(os.environ, DESTDIR=dest), capture_output=True,
                       timeout=120)
    if r.returncode != 0:
        shutil.rmtree(dest, True)
        raise AssertionError("install failed: %s" % r.stderr.decode(errors="replace"))
    return dest


def resolve(root, path):
    """The path a link inside the tree root leads to, with absolute link targets
    taken inside the tree (as they are once the tree is the system's root)."""
    seen = 0
    while os.path.islink(root + path):
        target = os.readlink(root + path)
        path = os.path.normpath(target if target.startswith("/")
                                else os.path.join(os.path.dirname(path), target))
        seen += 1
        if seen > 20:
            raise AssertionError("link loop at %s" % path)
    return path


def sections(path):
    """Names of the ELF sections of a program."""
    r = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True,
                       env=dict(os.environ, LC_ALL="C"), timeout=60)
    assert r.returncode == 0, r.stderr
    names = []
    for line in r.stdout.splitlines():
        line = line.strip()
        if line.startswith("[") and "]" in line:
            fields = line.split("]", 1)[1].split()
            if fields and fields[0] != "Name":
                names.append(fields[0])
    return names


def needed(path):
    """The shared libraries a program needs (its NEEDED entries)."""
    r = subprocess.run(["readelf", "-d", path], capture_output=True, text=True,
                       env=dict(os.environ, LC_ALL="C"), timeout=60)
    return [l.split("[", 1)[1].rstrip("]") for l in r.stdout.splitlines() if "(NEEDED)" in l]


def applet_is_stub(applet, argv=()):
    """True when the applet is still the placeholder, seen by its behaviour: it
    ends at once with the message that it is not built yet. The applet gets one
    end of a socket pair on its standard input and output and the arguments."""
    a, b = socket.socketpair()
    with a, b:
        p = subprocess.Popen([applet] + list(argv), executable=mbtest.prog(applet), stdin=b,
                             stdout=b, stderr=subprocess.PIPE)
        b.close()
        try:
            _, err = p.communicate(timeout=5 * (4 if mbtest.TARGET == "arm" else 1))
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            return False
    return p.returncode == 1 and b"not built yet" in err
