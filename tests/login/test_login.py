"""The login applet on real pseudo-terminals, the way into the shell: what the user
sees, and the ids, groups, terminal, directory, environment and argument vector the
shell starts with, for each kind of password field; -f, the operand, the root
login with its log record, /etc/securetty and /etc/nologin for root, the message
of the day, and the privilege cases of a set-user-id multibin."""

import os
import tempfile
import unittest

import logintest
import mbtest
import nsfix
from logintest import AUTH_INFO, PROMPT, LoginCase, probe_report

SKIP = nsfix.unavailable()
USER_PATH = "PATH=/bin:/usr/bin"
ROOT_PATH = "PATH=/sbin:/usr/sbin:/bin:/usr/bin"


@unittest.skipIf(SKIP, SKIP)
class Login(LoginCase):
    def shell(self, s, user, uid, groups, argv0="-shell_probe", home=None, term=None, path=USER_PATH):
        """Reads the rest of the session and checks that the probe shell ran as
        user; returns the output before its report."""
        status, rest = s.finish()
        self.assertEqual(status, 0, rest)
        p = probe_report(rest)
        home = self.accounts.home[user] if home is None else home
        self.assertEqual(p["argv"], [argv0])
        self.assertEqual(p["uid"], ["%d/%d/%d" % (uid, uid, uid)])
        self.assertEqual(p["gid"], ["%d/%d/%d" % (uid, uid, uid)])
        self.assertEqual(p["groups"], [groups])
        self.assertEqual(p["tty"], ["%d:%d:0600" % (uid, uid)])
        shell = self.accounts.probe if argv0 == "-shell_probe" else "/bin/sh"
        env = ([] if term is None else ["TERM=" + term]) + [
            "HOME=" + self.accounts.home[user], "SHELL=" + shell, "USER=" + user,
            "LOGNAME=" + user, path]
        self.assertEqual(p["env"], env)
        self.assertEqual(p["cwd"], [home])
        return rest[:rest.index(b"probe-start")]

    def test_password_login(self):
        # Leading blanks are skipped and the name ends at the first blank; of the
        # caller's environment only TERM survives.
        env = dict(os.environ, TERM="vt100", FOO="bar")
        s = self.session(env=env)
        self.assertEqual(s.expect(PROMPT), PROMPT)
        s.type(b"  \talice smith\n")
        self.assertEqual(s.password(b"alice pw\r"), b"  \talice smith\r\nPassword: ")
        self.assertEqual(self.shell(s, "alice", 1000, "10,50,1000", term="vt100"), b"\r\n")
        self.assertTrue(s.echo())
        self.assertEqual(s.records(), [])

    def test_shadow_hash(self):
        s = self.session()
        s.expect(PROMPT)
        s.type(b"carol\n")
        s.password(b"carolpw\n")
        self.assertEqual(self.shell(s, "carol", 1001, "50,1001"), b"\r\n")

    def test_no_password_asked(self):
        # An empty field, in /etc/passwd or in /etc/shadow; erin's home is missing.
        for user, uid, home, before in (
                ("hank", 1005, None, b""),
                ("erin", 1007, "/", b"warning: cannot change to home directory\r\n")):
            with self.subTest(user=user):
                s = self.session()
                s.expect(PROMPT)
                s.type(user.encode() + b"\n")
                self.assertEqual(self.shell(s, user, uid, str(uid), home=home),
                                 user.encode() + b"\r\n" + before)

    def test_operand_user(self):
        s = self.session(["alice"])
        self.assertEqual(s.password(b"alice pw\n"), b"Password: ")
        self.shell(s, "alice", 1000, "10,50,1000")

    def test_preauthenticated_by_root(self):
        # The operand replaces the -f name and keeps the -f authentication.
        for args in (["-f", "alice"], ["-f", "dave", "alice"], ["-p", "-f", "dave", "alice", "X=1"]):
            with self.subTest(args=args):
                s = self.session(args)
                self.assertEqual(self.shell(s, "alice", 1000, "10,50,1000"), b"")

    def test_root_login(self):
        # Empty shell field: /bin/sh as "-sh"; root's PATH; the record of the root
        # login, with the -h host when given. No /etc/securetty: every terminal.
        motd = "Welcome\nto the box\n"
        for args, suffix in (([], ""), (["-h", "pc1"], " from 'pc1'")):
            with self.subTest(args=args):
                s = self.session(args, etc=self.accounts.etc(motd=motd))
                s.expect(PROMPT)
                s.type(b"root\n")
                s.password(b"rootpw\n")
                before = self.shell(s, "root", 0, "0,10", argv0="-sh", path=ROOT_PATH)
                self.assertEqual(before, b"\r\nWelcome\r\nto the box\r\n")
                text = ("root login on '%s'%s" % (s.short_tty, suffix)).encode()
                records = s.records()
                self.assertEqual(len(records), 1, records)
                self.assertRegex(records[0], s.record(AUTH_INFO, text))

    def test_root_on_a_listed_terminal(self):
        # Trailing blanks of the line do not count.
        etc = self.accounts.etc()
        s = self.session(etc=etc)
        s.expect(PROMPT)
        etc.write("securetty", "# terminals\nconsole\n%s  \t\n" % s.short_tty)
        s.type(b"root\n")
        s.password(b"rootpw\n")
        self.shell(s, "root", 0, "0,10", argv0="-sh", path=ROOT_PATH)

    def test_nologin_lets_root_in(self):
        etc = self.accounts.etc(nologin="Down for\nmaintenance\n")
        s = self.session(["-f", "root"], etc=etc)
        before = self.shell(s, "root", 0, "0,10", argv0="-sh", path=ROOT_PATH)
        self.assertEqual(before, b"Down for\rmaintenance\r"
                                 b"\r\r\n[Disconnect bypassed -- root login allowed]\r\r\n")

    def test_shell_that_cannot_run(self):
        s = self.session(["ivan"])
        status, out = s.finish()
        self.assertEqual(status, 1)
        self.assertEqual(out, b"login: cannot run /nonexistent/ash: No such file or directory\r\n")

    def test_standard_output_not_a_terminal(self):
        with tempfile.TemporaryFile() as f:
            s = self.session(["-f", "alice"], stdout=f)
            status, out = s.finish()
            f.seek(0)
            self.assertEqual((status, out, f.read()), (1, b"", b""))

    def test_preauthentication_by_others(self):
        # Real ids of nobody, effective ones root's: as started from a set-user-id
        # root multibin.
        s = self.session(["-f", "alice"], invoker=(65534, 65534))
        self.assertEqual(s.finish(), (1, b"login: -f is for root only\r\n"))


@unittest.skipIf(SKIP, SKIP)
class SetUserIdMultibin(LoginCase):
    """A set-user-id root copy of multibin started by nobody runs login as root."""

    def setUp(self):
        # Under ARM the preauthentication refusal above covers the same ids.
        self.copy = nsfix.setuid_root_copy_for(self, logintest.MULTIBIN)

    def start(self, args):
        # setpriv gives nobody's ids for the start of the copy.
        return self.session(args, argv=["setpriv", "--reuid", "65534", "--regid", "65534",
                                        "--clear-groups", self.copy, "login"])

    def test_user_logs_in(self):
        s = self.start(["alice"])
        s.password(b"alice pw\n")
        status, rest = s.finish()
        self.assertEqual(status, 0, rest)
        p = probe_report(rest)
        self.assertEqual((p["uid"], p["gid"], p["groups"]),
                         (["1000/1000/1000"], ["1000/1000/1000"], ["10,50,1000"]))

    def test_preauthentication_refused(self):
        s = self.start(["-f", "alice"])
        self.assertEqual(s.finish(), (1, b"login: -f is for root only\r\n"))


if __name__ == "__main__":
    mbtest.main()
