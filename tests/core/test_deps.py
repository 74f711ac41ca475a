"""The package check of scripts/deps.sh, with stand-ins for dpkg-query and id on
PATH: what it asks for per group, the install line it prints for a user who is not
root, and silence when nothing is missing."""

import os
import re
import subprocess
import tempfile
import unittest

import mbtest

SCRIPT = os.path.join(mbtest.SOURCE, "scripts", "deps.sh")


class Deps(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.TemporaryDirectory()
        self.addCleanup(self.bin.cleanup)

    def stub(self, name, body):
        path = os.path.join(self.bin.name, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)

    def run_as_user(self, installed, *groups):
        """deps.sh for a user with id 1000 on a machine with the given packages."""
        self.stub("id", 'echo 1000')
        self.stub("dpkg-query",
                  'for p in %s; do [ "$p" = "$3" ] && { printf "install ok installed"; exit 0; }; done\n'
                  'exit 1' % " ".join(installed))
        env = dict(os.environ, PATH=self.bin.name + ":" + os.environ["PATH"])
        return subprocess.run(["sh", SCRIPT] + list(groups), env=env, capture_output=True,
                              text=True, timeout=60)

    def missing(self, *groups):
        r = self.run_as_user([], *groups)
        self.assertEqual(r.returncode, 1, r.stderr)
        m = re.search(r"^  sudo apt-get install -y (.*)$", r.stderr, re.M)
        self.assertIsNotNone(m, r.stderr)
        return m.group(1).split()

    def test_build_group_has_what_configuring_needs(self):
        # The default build configures the tests too: GoogleTest's sources and
        # Python are needed by cmake itself, so `make` and `make demo` need them.
        build = self.missing("build")
        for package in ("cmake", "make", "g++", "libcrypt-dev", "bzip2", "googletest",
                        "python3"):
            self.assertIn(package, build)
        check = self.missing("check")
        self.assertTrue(set(build) <= set(check))
        # The browser of the site test comes from here, never from the test itself.
        for package in ("qemu-user", "g++-arm-linux-gnueabi", "curl", "chromium"):
            self.assertIn(package, check)
        self.assertEqual(len(check), len(set(check)), "a package is listed twice")

    def test_nothing_missing_is_silent(self):
        everything = self.missing("check")
        r = self.run_as_user(everything, "check")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))

    def test_unknown_group(self):
        r = self.run_as_user([], "nosuch")
        self.assertEqual(r.returncode, 2)
        self.assertIn("unknown group 'nosuch'", r.stderr)


if __name__ == "__main__":
    mbtest.main()
