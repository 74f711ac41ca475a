"""Installing the build: multibin, its three applet links and panelecho land in
PREFIX/bin under DESTDIR, whichever prefix the install step is given."""

import os
import shutil
import subprocess
import tempfile
import unittest

import mbtest

CMAKE = shutil.which("cmake")


@unittest.skipIf(CMAKE is None, "cmake is not installed")
class Install(unittest.TestCase):
    def install(self, prefix):
        dest = tempfile.mkdtemp(prefix="mb-install-")
        self.addCleanup(shutil.rmtree, dest, True)
        env = dict(os.environ, DESTDIR=dest)
        r = subprocess.run([CMAKE, "--install", mbtest.BUILD, "--prefix", prefix],
                           env=env, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return dest + prefix + "/bin"

    def test_programs_and_links_under_the_given_prefix(self):
        # The build tree was configured with its own prefix; the one given to the
        # install step must win for the links as for the programs.
        for prefix in ("/usr", "/opt/mb-test"):
            with self.subTest(prefix=prefix):
                bindir = self.install(prefix)
                self.assertEqual(sorted(os.listdir(bindir)),
                                 ["httpd", "login", "multibin", "panelecho", "telnetd"])
                for name in ("multibin", "panelecho"):
                    path = os.path.join(bindir, name)
                    self.assertFalse(os.path.islink(path))
                    self.assertTrue(os.access(path, os.X_OK))
                for applet in ("httpd", "login", "telnetd"):
                    self.assertEqual(os.readlink(os.path.join(bindir, applet)), "multibin")


if __name__ == "__main__":
    mbtest.main()
