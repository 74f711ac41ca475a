"""Installing the build as make install does (DESTDIR, a prefix, stripped): the
appliance's layout, links that resolve to multibin inside the tree, telnetd's
default login program in the tree, stripped programs that still run, and the
unstripped install of install-debug."""

import filecmp
import os
import re
import shutil
import subprocess
import unittest

import layout
import mbtest


@unittest.skipIf(shutil.which("cmake") is None, "cmake is not installed")
class Install(unittest.TestCase):
    def tree(self, prefix, strip=True):
        root = layout.install(prefix, strip)
        self.addCleanup(shutil.rmtree, root, True)
        return root

    def test_layout_for_each_prefix(self):
        # The build tree was configured with its own prefix; the one given to the
        # install step wins, except for multibin and login, which stay in /bin.
        for prefix in ("/usr", "/opt/mb-test"):
            with self.subTest(prefix=prefix):
                root = self.tree(prefix)
                files = set()
                for d, _, names in os.walk(root):
                    files |= {os.path.relpath(os.path.join(d, n), root) for n in names}
                p = prefix.lstrip("/")
                expected = {"bin/multibin", "bin/login", p + "/bin/panelecho"}
                expected |= {"%s/sbin/%s" % (p, s) for s in layout.SERVER_LINKS}
                expected |= {"%s/share/man/man%s/%s" % (p, page.rsplit(".", 1)[1], page)
                             for page in layout.pages()}
                expected |= {"%s/share/doc/multibin/examples/etc/%s" % (p, name)
                             for name in os.listdir(layout.EXAMPLES)}
                self.assertEqual(files, expected)
                for name in os.listdir(layout.EXAMPLES):
                    self.assertTrue(filecmp.cmp(
                        os.path.join(layout.EXAMPLES, name),
                        os.path.join(root, p, "share/doc/multibin/examples/etc", name),
                        shallow=False), name)

                # Every link leads to multibin inside the tree.
                links = ["/bin/login"] + ["%s/sbin/%s" % (prefix, s) for s in layout.SERVER_LINKS]
                for link in links:
                    self.assertTrue(os.path.islink(root + link), link)
                    self.assertEqual(layout.resolve(root, link), "/bin/multibin", link)
                for prog in ("/bin/multibin", prefix + "/bin/panelecho"):
                    self.assertFalse(os.path.islink(root + prog))
                    self.assertTrue(os.access(root + prog, os.X_OK), prog)

    def test_readme_states_the_layout(self):
        # Every row of the README's layout table names what the install has there.
        with open(os.path.join(mbtest.SOURCE, "README.md")) as f:
            section = f.read().split("### Install layout\n", 1)[1].split("\n#", 1)[0]
        rows = re.findall(r"^\| `([^`|]+)`(?:, `([^`|]+)`)? \|", section, re.M)
        self.assertTrue(rows)
        named = set()
        for row in rows:
            for path in filter(None, row):
                path = path.replace("PREFIX", "/usr")
                m = re.match(r"(.*)\{([\d,]+)\}(.*)$", path)
                named |= ({m.group(1) + n + m.group(3) for n in m.group(2).split(",")}
                          if m else {path})
        root = self.tree("/usr")
        for path in named:
            self.assertTrue(os.path.lexists(root + path.rstrip("/")), path)
        # ... and every installed file lies at or below one of them.
        for d, _, names in os.walk(root):
            for n in names:
                path = "/" + os.path.relpath(os.path.join(d, n), root)
                self.assertTrue(any(path == p or (p.endswith("/") and path.startswith(p))
                                    for p in named), path)

    def test_telnetd_default_login_program_is_in_the_tree(self):
        # The telnetd page names the default login program; the installed tree
        # has it, as the login applet.
        with open(os.path.join(layout.MAN, "telnetd.8")) as f:
            m = re.search(r"^\.It Fl l Ar \w+\nRun this program instead of\n\.Pa (\S+) ,",
                          f.read(), re.M)
        self.assertIsNotNone(m)
        login = m.group(1)
        self.assertEqual(os.path.dirname(login), layout.LOGIN_BINDIR)
        if not layout.applet_is_stub("telnetd", ["-i", "-l", "/bin/true"]):
            with open(mbtest.prog("multibin"), "rb") as f:
                self.assertIn(login.encode() + b"\0", f.read())
        root = self.tree("/usr")
        self.assertEqual(layout.resolve(root, login), "/bin/multibin")
        self.assertEqual(os.path.basename(login), "login")

    def test_programs_are_stripped_and_still_run(self):
        root = self.tree("/usr")
        for prog in ("/bin/multibin", "/usr/bin/panelecho"):
            with self.subTest(prog=prog):
                names = layout.sections(root + prog)
                self.assertIn(".text", names)
                self.assertNotIn(".symtab", names)
                self.assertEqual([n for n in names if n.startswith(".debug")], [])
        env = layout.installed_env()
        r = mbtest.run(root + "/bin/multibin", ["multibin"], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"httpd, login, telnetd", r.stdout)
        r = mbtest.run(root + "/bin/multibin", ["/usr/sbin/httpd", "-d", "a%20b+c"], env=env)
        self.assertEqual((r.returncode, r.stdout), (0, b"a b c"))
        # No display here: panelecho runs and says that it cannot open the node.
        r = mbtest.run(root + "/usr/bin/panelecho", ["panelecho", "x"], env=env)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"unable to open /dev/misc/lcd", r.stderr)

    def test_debug_install_keeps_the_symbols(self):
        root = self.tree("/usr", strip=False)
        for prog in ("/bin/multibin", "/usr/bin/panelecho"):
            with self.subTest(prog=prog):
                names = layout.sections(root + prog)
                self.assertIn(".symtab", names)
                # Every section of the built program, debugging information included.
                self.assertEqual(names, layout.sections(mbtest.prog(os.path.basename(prog))))


if __name__ == "__main__":
    mbtest.main()
