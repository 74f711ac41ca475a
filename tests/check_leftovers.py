"""Runs after every other test: fails, listing them, when processes started from
this build tree are still running (a server a test forgot to stop).

A process counts when its executable, its first argument or, for a program run
under qemu, any argument is a path inside the build tree given as the only
argument. Build trees nested in it (build/asan, build/arm) are trees of their own,
and processes of other trees on the machine are not looked at."""

import os
import sys


def nested_trees(build):
    """Build trees inside build: folders below it that hold a CMakeCache.txt."""
    found = []
    for root, dirs, files in os.walk(build):
        if root != build and "CMakeCache.txt" in files:
            found.append(root)
            dirs[:] = []
        elif root.count(os.sep) - build.count(os.sep) >= 2:
            dirs[:] = []
    return found


def inside(path, build, nested):
    path = os.path.normpath(path)
    if not path.startswith(build + os.sep):
        return False
    return not any(path == n or path.startswith(n + os.sep) for n in nested)


def process_paths(pid):
    """The executable and the argument vector of a running process, or None for one
    that is gone or a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                return None
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        try:
            exe = os.readlink("/proc/%d/exe" % pid)
        except OSError:
            exe = ""
    except (OSError, IndexError):
        return None
    return exe, argv


def ancestors():
    """This process and the ones it was started by (ctest, make)."""
    mine = set()
    pid = os.getpid()
    while pid > 1 and pid not in mine:
        mine.add(pid)
        try:
            with open("/proc/%d/stat" % pid) as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            break
    return mine


def leftovers(build):
    build = os.path.normpath(os.path.abspath(build))
    nested = nested_trees(build)
    skip = ancestors()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in skip:
            continue
        paths = process_paths(int(name))
        if paths is None:
            continue
        exe, argv = paths
        candidates = [exe] + argv[:1]
        if os.path.basename(exe).startswith("qemu-"):
            candidates += argv
        if any(os.path.isabs(c) and inside(c, build, nested) for c in candidates):
            found.append("%s %s" % (name, " ".join(argv)))
    return found


def main():
    build = sys.argv[1]
    found = leftovers(build)
    if found:
        print("processes of %s still running after the tests:" % build)
        for line in found:
            print("  " + line)
        return 1
    print("no process of %s left running" % build)
    return 0


if __name__ == "__main__":
    sys.exit(main())
