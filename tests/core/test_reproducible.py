"""Reproducible builds: the same sources built in two different folders (of
different path lengths, with the build folder inside the sources as make does)
give byte-identical stripped multibin and panelecho. Only those two programs are
built, without the tests, with the compilers and build type of this build."""

import os
import shutil
import subprocess
import tempfile
import unittest

import mbtest

CMAKE = shutil.which("cmake")
STRIP = shutil.which("strip")


def cache_value(name):
    """A value from the CMake cache of this build, or None."""
    with open(os.path.join(mbtest.BUILD, "CMakeCache.txt")) as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep and key.split(":", 1)[0] == name:
                return value
    return None


def copy_sources(dest):
    """The source tree without its build folders and version control."""
    def ignore(folder, names):
        if os.path.samefile(folder, mbtest.SOURCE):
            return [n for n in names if n.startswith("build") or n == ".git"]
        return []
    shutil.copytree(mbtest.SOURCE, dest, ignore=ignore, symlinks=True)


@unittest.skipIf(CMAKE is None or STRIP is None, "cmake or strip is not installed")
class Reproducible(unittest.TestCase):
    def build(self, top):
        src = os.path.join(top, "src")
        build = os.path.join(src, "build")
        copy_sources(src)
        # The banner's time would otherwise come from the clock: the copies hold no
        # commit history.
        env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
        configure = [CMAKE, "-S", src, "-B", build, "-DMB_TESTS=OFF",
                     "-DCMAKE_BUILD_TYPE=" + (cache_value("CMAKE_BUILD_TYPE") or "RelWithDebInfo")]
        for var in ("CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER"):
            value = cache_value(var)
            if value:
                configure.append("-D%s=%s" % (var, value))
        for cmd in (configure, [CMAKE, "--build", build, "-j", "4",
                                "--target", "multibin", "panelecho"]):
            r = subprocess.run(cmd, env=env, cwd=top, capture_output=True, timeout=900)
            self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace")[-3000:] +
                             r.stderr.decode(errors="replace")[-3000:])
        stripped = {}
        for name in ("multibin", "panelecho"):
            out = os.path.join(top, name + ".stripped")
            r = subprocess.run([STRIP, "-o", out, os.path.join(build, name)],
                               capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
            with open(out, "rb") as f:
                stripped[name] = f.read()
        return stripped

    def test_two_folders_give_identical_stripped_programs(self):
        first = tempfile.mkdtemp(prefix="mb-repro-")
        self.addCleanup(shutil.rmtree, first, True)
        second = tempfile.mkdtemp(prefix="mb-repro-second-folder-")
        self.addCleanup(shutil.rmtree, second, True)
        a = self.build(first)
        b = self.build(second)
        for name in ("multibin", "panelecho"):
            with self.subTest(program=name):
                self.assertGreater(len(a[name]), 0)
                self.assertTrue(a[name] == b[name],
                                "%s differs between %s and %s" % (name, first, second))


if __name__ == "__main__":
    mbtest.main()
