"""The login applet on real pseudo-terminals, the ways it says no: wrong passwords,
unknown users (still asked for a password), locked accounts, an "x" field without
a line in /etc/shadow, root on a terminal that /etc/securetty does not list, three
failures and their log record, /etc/nologin, and the ends of the name prompt."""

import os
import socket
import unittest

import mbtest
import nsfix
from logintest import AUTH_WARNING, INCORRECT, PROMPT, LoginCase, probe_report

SKIP = nsfix.unavailable()
EOF_KEY = b"\x04"


@unittest.skipIf(SKIP, SKIP)
class Refusals(LoginCase):
    def end_at_prompt(self, s):
        """Ends the session with end of input at the name prompt."""
        s.expect(PROMPT)
        s.type(EOF_KEY)
        self.assertEqual(s.finish(), (1, b""))

    def test_wrong_password_asks_for_a_name_again(self):
        s = self.session(["alice"])
        self.assertEqual(s.password(b"alice\n"), b"Password: ")
        self.assertEqual(s.expect(PROMPT), b"\r\n" + INCORRECT + PROMPT)
        s.type(EOF_KEY)
        self.assertEqual(s.finish(), (1, b""))
        self.assertEqual(s.records(), [])

    def test_preauthentication_holds_for_the_first_attempt_only(self):
        # A locked account fails even with -f; the next attempt asks for a password.
        s = self.session(["-f", "dave"])
        self.assertEqual(s.expect(PROMPT), INCORRECT + PROMPT)
        s.type(b"alice\n")
        s.password(b"alice pw\n")
        status, rest = s.finish()
        self.assertEqual(status, 0, rest)
        self.assertEqual(probe_report(rest)["uid"], ["1000/1000/1000"])

    def test_three_failures(self):
        # Unknown users and an "x" field without a shadow line are asked for a
        # password, a hash locked in /etc/shadow is not. The record names what the
        # name buffer holds after the third attempt: UNKNOWN for a user that does
        # not exist.
        cases = [
            ([], [b"bob", b"frank", b"gina"], "invalid password for 'gina' on '%s'"),
            (["-h", "pc1"], [b"bob", b"carol", b"bob"],
             "invalid password for 'UNKNOWN' on '%s' from 'pc1'"),
        ]
        for args, names, text in cases:
            with self.subTest(args=args):
                s = self.session(args)
                shown = s.expect(PROMPT)
                expected = PROMPT
                for i, name in enumerate(names):
                    s.type(name + b"\n")
                    expected += name + b"\r\n"
                    if name != b"gina":
                        shown += s.password(b"wrong\n")
                        expected += b"Password: \r\n"
                    shown += s.expect(INCORRECT)
                    expected += INCORRECT
                    if i < len(names) - 1:
                        shown += s.expect(PROMPT)
                        expected += PROMPT
                self.assertEqual(s.finish(), (1, b""))
                self.assertEqual(shown, expected)
                records = s.records()
                self.assertEqual(len(records), 1, records)
                self.assertRegex(records[0], s.record(AUTH_WARNING, (text % s.short_tty).encode()))

    def test_root_on_a_terminal_not_listed(self):
        # An indented line never matches; a file that exists but cannot be opened
        # (here a socket) lets root in nowhere.
        for kind in ("list", "unreadable"):
            with self.subTest(kind=kind):
                etc = self.accounts.etc()
                s = self.session(etc=etc)
                path = os.path.join(etc.path, "securetty")
                if kind == "list":
                    etc.write("securetty", "console\n#%s\n  %s\n%s/1\n" % ((s.short_tty,) * 3))
                else:
                    sock = socket.socket(socket.AF_UNIX)
                    self.addCleanup(sock.close)
                    sock.bind(path)
                s.expect(PROMPT)
                s.type(b"root\n")
                self.assertEqual(s.expect(PROMPT), b"root\r\n" + INCORRECT + PROMPT)
                s.type(EOF_KEY)
                self.assertEqual(s.finish(), (1, b""))

    def test_nologin_turns_users_away(self):
        # The file's line feeds become carriage returns; an /etc/nologin that
        # cannot be opened gives the standard text.
        for kind, shown in (("text", b"Down for\rmaintenance\r"),
                            ("unreadable", b"\r\r\nSystem closed for routine maintenance\r\r\n")):
            with self.subTest(kind=kind):
                etc = self.accounts.etc()
                if kind == "text":
                    etc.write("nologin", "Down for\nmaintenance\n")
                else:
                    sock = socket.socket(socket.AF_UNIX)
                    self.addCleanup(sock.close)
                    sock.bind(os.path.join(etc.path, "nologin"))
                s = self.session(["alice"], etc=etc)
                s.password(b"alice pw\n")
                self.assertEqual(s.finish(), (1, b"\r\n" + shown))

    def test_name_prompt_ends(self):
        # Ten empty lines, end of input, or a name line longer than the buffer.
        s = self.session()
        shown = b""
        for _ in range(10):
            shown += s.expect(PROMPT)
            s.type(b"\n")
        self.assertEqual(s.finish(), (1, b"\r\n"))
        self.assertEqual(shown, PROMPT + (b"\r\n" + PROMPT) * 9)

        s = self.session()
        self.end_at_prompt(s)

        long_name = b"a" * 31
        s = self.session()
        s.expect(PROMPT)
        s.type(long_name + b"\n")
        self.assertEqual(s.finish(), (1, long_name + b"\r\n"))

    def test_longest_name_and_nine_empty_lines(self):
        # 30 characters still fit (here an unknown user, asked for a password);
        # after nine empty lines a name is still taken.
        s = self.session()
        s.expect(PROMPT)
        s.type(b"b" * 30 + b"\n")
        self.assertEqual(s.expect(b"Password: "), b"b" * 30 + b"\r\nPassword: ")
        s.close()

        s = self.session()
        for _ in range(9):
            s.expect(PROMPT)
            s.type(b"\n")
        s.expect(PROMPT)
        s.type(b"hank\n")
        status, rest = s.finish()
        self.assertEqual(status, 0, rest)
        self.assertEqual(probe_report(rest)["uid"], ["1005/1005/1005"])


if __name__ == "__main__":
    mbtest.main()
