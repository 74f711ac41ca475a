"""The privilege rules on the real multibin run by an unprivileged user (uid 65534)
in a private mount namespace whose /etc is a fixture: the refusal messages, the
parse-error line, the trust checks on /etc/multibin.conf, and a set-user-id root
copy of the executable."""

import unittest

import mbtest
import nsfix

MULTIBIN = mbtest.prog("multibin")
NOBODY = (65534, 65534)
CONF = "multibin.conf"

PASSWD = ("root:x:0:0:root:/root:/bin/sh\n"
          "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n")
GROUP = "root:x:0:\nnogroup:x:65534:\n"

NO_ROOT = b"login: applet requires root privileges!\n"
DENIED = b": you have no permission to run this applet!\n"

SKIP = nsfix.unavailable()


@unittest.skipIf(SKIP, SKIP)
class PrivilegeFile(unittest.TestCase):
    def setUp(self):
        self.etc = nsfix.FixtureEtc({"passwd": PASSWD, "group": GROUP})
        self.addCleanup(self.etc.cleanup)

    def run_as(self, argv, user=NOBODY, program=MULTIBIN):
        return nsfix.run(self.etc, [program] + argv, user=user)

    def suid_copy(self):
        # Under ARM the unit tests of the privilege rules cover the same ids.
        return nsfix.setuid_root_copy_for(self, MULTIBIN)

    def test_login_needs_root_without_file(self):
        r = self.run_as(["login"])
        self.assertEqual((r.returncode, r.stderr), (1, NO_ROOT))

    def test_usage_before_privilege_check(self):
        self.etc.write(CONF, "[SUID]\nlogin = --- root.0\n")
        r = self.run_as(["login", "--help"])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"\nUsage: login ", r.stderr)
        self.assertNotIn(b"privileges", r.stderr)
        self.assertNotIn(b"permission", r.stderr)

    def test_setuid_root_login_without_file(self):
        copy = self.suid_copy()
        r = self.run_as(["login"], program=copy)
        self.assertNotIn(NO_ROOT, r.stderr)
        self.assertNotIn(DENIED, r.stderr)
        # The same copy refuses once a rule takes execution away from others.
        self.etc.write(CONF, "[SUID]\nlogin = ss- root.0\n")
        r = self.run_as(["login"], program=copy)
        self.assertEqual((r.returncode, r.stderr), (1, b"login" + DENIED))

    def test_denying_rules(self):
        self.etc.write(CONF, "[SUID]\nlogin = --- root.0\nhttpd = xx- root.root\n"
                             "telnetd = --x nobody.0\n")
        for applet in ("login", "httpd", "telnetd"):
            with self.subTest(applet=applet):
                r = self.run_as([applet])
                self.assertEqual((r.returncode, r.stderr), (1, applet.encode() + DENIED))

    def test_rule_applied_to_an_executable_without_set_user_id(self):
        # A granting rule on a plain executable: the switch to root fails.
        self.etc.write(CONF, "[SUID]\nlogin = ssx root.0\n")
        r = self.run_as(["login"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b"login: setresgid: Operation not permitted\n")

    def test_untrusted_file_is_ignored(self):
        for mode, owner in ((0o664, 0), (0o646, 0), (0o644, 65534)):
            with self.subTest(mode=oct(mode), owner=owner):
                self.etc.write(CONF, "[SUID]\nlogin = ssx root.0\n", mode=mode, owner=owner)
                r = self.run_as(["login"])
                self.assertEqual((r.returncode, r.stderr), (1, NO_ROOT))

    def test_parse_error_names_the_line(self):
        self.etc.write(CONF, "# rules\n[SUID]\nlogin ssx root.0\n")
        r = self.run_as(["login"])
        lines = r.stderr.splitlines(keepends=True)
        self.assertEqual(lines[0], b"Parse error in /etc/multibin.conf, line 3: keyword\n")
        # With an empty rule set login runs with the real ids instead of refusing.
        self.assertNotIn(NO_ROOT, r.stderr)
        self.assertNotIn(DENIED, r.stderr)

    def test_root_reads_no_file(self):
        self.etc.write(CONF, "[SUID]\nlogin = --- root.0\nhttpd = --- root.0\nbroken\n")
        # httpd -d decodes its argument and ends: the applet ran, and no server is
        # left listening.
        r = self.run_as(["httpd", "-d", "ran+as%20root"], user=None)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"ran as root", b""))
        r = self.run_as(["login"], user=None)
        self.assertNotIn(b"Parse error", r.stderr)
        self.assertNotIn(DENIED, r.stderr)


if __name__ == "__main__":
    mbtest.main()
