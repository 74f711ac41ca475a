"""Shared helpers of the black-box tests: where the built programs are and how to
start them natively or, for the ARM build, under user-mode emulation."""

import os
import subprocess
import sys
import unittest

BUILD = os.environ.get("MB_BUILD", os.path.join(os.path.dirname(__file__), "../../build"))
SOURCE = os.environ.get("MB_SOURCE", os.path.join(os.path.dirname(__file__), "../.."))
TARGET = os.environ.get("MB_TARGET", "native")


def prog(name):
    """Path of a built program or applet link."""
    return os.path.join(BUILD, name)


def banner():
    """The banner line the build compiled in."""
    with open(os.path.join(BUILD, "gen", "core", "banner.h")) as f:
        for line in f:
            if line.startswith("#define MB_BUILD_TIME"):
                return "Multibin v1.7.1 (%s)" % line.split('"')[1]
    raise RuntimeError("no build time in banner.h")


def run(path, argv, **kw):
    """Runs path with the argument vector argv (argv[0] included, as given).

    ARM programs start through the kernel's binfmt_misc entry for qemu-arm, which
    keeps argv[0] as given."""
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("timeout", 60)
    return subprocess.run(argv, executable=path, **kw)


class ServerProcess:
    """A started program (self.proc, its output in the file self.log) that is
    killed and reaped when the with-block ends or stop() is called."""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main():
    unittest.main(verbosity=2)
