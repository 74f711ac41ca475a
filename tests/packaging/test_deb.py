"""The Debian package of the build (scripts/deb.sh, which make deb runs for the
native and the ARM build): control data, dependencies, conffiles and contents,
lintian's verdict, and a package that installs into a temporary root whose httpd
then serves a page from there."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import httptest
import layout
import mbtest

SCRIPT = os.path.join(mbtest.SOURCE, "scripts", "deb.sh")
DEPENDS = {"libc6 (>= 2.34)", "libcrypt1 (>= 1:4.1.0)"}
MISSING = [t for t in ("dpkg-deb", "readelf", "cmake") if shutil.which(t) is None]
SANITIZED = any("asan" in lib for lib in layout.needed(mbtest.prog("multibin")))


def make_package(test):
    out = tempfile.mkdtemp(prefix="mb-deb-")
    test.addClassCleanup(shutil.rmtree, out, True)
    r = subprocess.run(["sh", SCRIPT, mbtest.BUILD, out], capture_output=True, text=True,
                       timeout=600)
    return r, out


@unittest.skipIf(MISSING, "not installed: %s" % ", ".join(MISSING))
class SanitizerBuild(unittest.TestCase):
    @unittest.skipUnless(SANITIZED, "only the sanitizer build needs more than libc and libcrypt")
    def test_is_refused(self):
        r, _ = make_package(type(self))
        self.assertNotEqual(r.returncode, 0)
        self.assertRegex(r.stderr, r"multibin needs libasan\.so\.\d+, which the package cannot "
                                   r"depend on")


@unittest.skipIf(MISSING, "not installed: %s" % ", ".join(MISSING))
@unittest.skipIf(SANITIZED, "the sanitizer build needs its runtime library, which a package "
                            "of the appliance cannot depend on (the refusal is tested)")
class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.made, cls.out = make_package(cls)
        cls.deb = cls.made.stdout.strip()
        cls.arch = "armel" if mbtest.TARGET == "arm" else "amd64"

    def setUp(self):
        # deb.sh fails when lintian finds an error or a warning.
        self.assertEqual(self.made.returncode, 0, self.made.stderr)
        self.assertEqual(self.deb, os.path.join(self.out, "multibin_%s_%s.deb"
                                                % (layout.project_version(), self.arch)))

    def dpkg_deb(self, *args):
        r = subprocess.run(["dpkg-deb"] + list(args), capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_control_data(self):
        fields = dict(re.findall(r"^(\S+): (.*)$", self.dpkg_deb("-f", self.deb), re.M))
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("multibin", layout.project_version(), self.arch))
        depends = set(fields["Depends"].split(", ")) if "Depends" in fields else set()
        self.assertEqual(depends, set() if os.environ.get("MB_STATIC") else DEPENDS)
        if self.arch == "amd64" and shutil.which("dpkg-shlibdeps") and not os.environ.get("MB_STATIC"):
            # What dpkg's own dependency reader makes of the packaged programs.
            work = tempfile.mkdtemp(prefix="mb-shlibs-")
            self.addCleanup(shutil.rmtree, work, True)
            os.mkdir(os.path.join(work, "debian"))
            with open(os.path.join(work, "debian", "control"), "w") as f:
                f.write("Source: multibin\n\nPackage: multibin\nArchitecture: any\n")
            root = os.path.join(self.out, self.arch)
            r = subprocess.run(["dpkg-shlibdeps", "-O", root + "/bin/multibin",
                                root + "/usr/bin/panelecho"], cwd=work, capture_output=True,
                               text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(set(r.stdout.strip().split("=", 1)[1].split(", ")), DEPENDS)

    def test_contents_and_conffiles(self):
        entries = {}
        for line in self.dpkg_deb("-c", self.deb).splitlines():
            fields = line.split()
            path = fields[5][1:]
            entries[path] = (fields[0], fields[1], fields[6:])
        self.assertEqual({owner for _, owner, _ in entries.values()}, {"root/root"})
        self.assertEqual(entries["/bin/multibin"][0], "-rwxr-xr-x")
        self.assertEqual(entries["/bin/login"][2], ["->", "multibin"])
        for link in layout.SERVER_LINKS:
            self.assertEqual(entries["/usr/sbin/" + link][2], ["->", "/bin/multibin"])
        for page in layout.pages():
            self.assertIn("/usr/share/man/man%s/%s.gz" % (page.rsplit(".", 1)[1], page), entries)
        for name in os.listdir(layout.EXAMPLES):
            self.assertIn("/usr/share/doc/multibin/examples/etc/" + name, entries)
        self.assertIn("/usr/share/doc/multibin/copyright", entries)
        # Every file under /etc is a conffile, and only those.
        etc = sorted(p for p, e in entries.items() if p.startswith("/etc/") and e[0][0] == "-")
        self.assertEqual(etc, ["/etc/httpd.conf"])
        ctrl = tempfile.mkdtemp(prefix="mb-ctrl-")
        self.addCleanup(shutil.rmtree, ctrl, True)
        self.dpkg_deb("-e", self.deb, ctrl)
        with open(os.path.join(ctrl, "conffiles")) as f:
            self.assertEqual(f.read().split(), etc)

    def test_installs_into_a_temporary_root_and_serves_a_page(self):
        root = tempfile.mkdtemp(prefix="mb-root-")
        self.addCleanup(shutil.rmtree, root, True)
        admin = os.path.join(root, "var/lib/dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        # The temporary root has no libc package to satisfy the dependencies.
        argv = ["dpkg", "--root=" + root, "--force-depends", "-i", self.deb]
        if self.arch != subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                       text=True).stdout.strip():
            argv.insert(2, "--force-architecture")
        r = subprocess.run(argv, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = subprocess.run(["dpkg", "--root=" + root, "-s", "multibin"], capture_output=True,
                           text=True, timeout=60)
        self.assertIn("Status: install ok installed", r.stdout)
        self.assertRegex(r.stdout, r"Conffiles:\n /etc/httpd\.conf [0-9a-f]{32}\n")

        # The installed httpd, with the installed configuration, serves the
        # installed documentation folder to a connection on its standard input.
        self.assertEqual(layout.resolve(root, "/usr/sbin/httpd"), "/bin/multibin")
        client, conn = httptest.connected_pair()
        with client, conn:
            p = subprocess.Popen(["/usr/sbin/httpd", "-i", "-c", root + "/etc/httpd.conf",
                                  "-h", root + "/usr/share/doc/multibin"],
                                 executable=root + "/bin/multibin", stdin=conn, stdout=conn,
                                 stderr=subprocess.PIPE, env=layout.installed_env())
            conn.close()
            client.sendall(b"GET /examples/etc/issue.net HTTP/1.0\r\n\r\n")
            raw = httptest.read_all(client, timeout=60)
            _, err = p.communicate(timeout=60 * httptest.SLOW)
        r = httptest.parse(raw)
        self.assertEqual(r.status, 200, (raw, err))
        with open(os.path.join(layout.EXAMPLES, "issue.net"), "rb") as f:
            self.assertEqual(r.body, f.read())


if __name__ == "__main__":
    mbtest.main()
