"""The main paths of the programs under valgrind's memcheck: no invalid access, no
use of undefined values, no memory definitely lost."""

import os
import re
import subprocess
import tempfile

import mbtest
from httptest import connected_pair, read_all

# The C library's clean-up at exit is not run: it frees the environment array, and
# the CGI variables given with putenv would then look lost although the process
# holds them to its end on purpose (the script inherits them).
VALGRIND = ["valgrind", "--error-exitcode=99", "--leak-check=full",
            "--errors-for-leak-kinds=definite", "--show-leak-kinds=definite",
            "--child-silent-after-fork=yes", "--run-libc-freeres=no"]


def verdict(log_path, rc):
    """(passed, summary) from a valgrind log."""
    with open(log_path) as f:
        log = f.read()
    errors = re.search(r"ERROR SUMMARY: (\d+) errors", log)
    lost = re.search(r"definitely lost: ([\d,]+) bytes", log)
    n_errors = int(errors.group(1)) if errors else -1
    n_lost = int(lost.group(1).replace(",", "")) if lost else 0
    summary = "%s errors, %d bytes definitely lost" % (n_errors if n_errors >= 0 else "?", n_lost)
    return rc != 99 and n_errors == 0 and n_lost == 0, summary, log


def run_checked(argv, log_dir, name, **kw):
    log = os.path.join(log_dir, name + ".log")
    proc = subprocess.Popen(VALGRIND + ["--log-file=" + log] + argv, **kw)
    return proc, log


def memcheck_httpd(site):
    rows = []
    conf = os.path.join(site.top, "memcheck.conf")
    with open(conf, "w") as f:
        f.write("A:127.0.0.1\n/private:user:pw\n")
    os.makedirs(os.path.join(site.home, "private"), exist_ok=True)
    with open(os.path.join(site.home, "private", "data.txt"), "w") as f:
        f.write("private\n")
    cases = [
        ("a file", b"GET /index.html HTTP/1.0\r\n\r\n", b"HTTP/1.0 200 "),
        ("a 404", b"GET /missing HTTP/1.0\r\n\r\n", b"HTTP/1.0 404 "),
        ("a CGI request", b"GET /cgi-bin/ok.cgi?x=1 HTTP/1.0\r\n\r\n", b"HTTP/1.0 200 "),
        ("a protected path with its password",
         b"GET /private/data.txt HTTP/1.0\r\nAuthorization: Basic dXNlcjpwdw==\r\n\r\n",
         b"HTTP/1.0 200 "),
        ("a protected path without", b"GET /private/data.txt HTTP/1.0\r\n\r\n", b"HTTP/1.0 401 "),
    ]
    with tempfile.TemporaryDirectory(prefix="mb-memcheck-") as logs:
        for n, (name, req, want) in enumerate(cases):
            client, conn = connected_pair()
            with client, conn:
                proc, log = run_checked([mbtest.prog("httpd"), "-i", "-h", site.home, "-c", conf],
                                        logs, "httpd%d" % n, stdin=conn, stdout=conn,
                                        stderr=subprocess.DEVNULL)
                conn.close()
                client.sendall(req)
                client.shutdown(1)
                answer = read_all(client, 120)
                rc = proc.wait(120)
            ok, summary, _ = verdict(log, rc)
            rows.append(("httpd", "memcheck: httpd -i, %s" % name,
                         "%s, answer %s" % (summary, answer[:12].decode("latin-1", "replace").strip()),
                         ok and answer.startswith(want)))
    return rows


def memcheck_panelecho():
    lib = os.path.join(mbtest.BUILD, "panel", "liblcdsim.so")
    env = dict(os.environ, LD_PRELOAD=lib, LCDSIM_WIDTH="16", LCDSIM_HEIGHT="4")
    with tempfile.TemporaryDirectory(prefix="mb-memcheck-") as logs:
        env["LCDSIM_STATE"] = os.path.join(logs, "state")
        proc, log = run_checked([mbtest.prog("panelecho"), "first row", "a row longer than sixteen",
                                 "\u00e9t\u00e9"], logs, "panelecho", env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rc = proc.wait(120)
        ok, summary, _ = verdict(log, rc)
        shown = os.path.exists(env["LCDSIM_STATE"])
    return [("panel", "memcheck: panelecho on the simulator", summary, ok and rc == 0 and shown)]


def direct_valgrind():
    """valgrind without Debian's /bin/sh wrapper: the login fixture binds its probe
    shell over /bin/sh."""
    real = "/usr/bin/valgrind.bin"
    return [real] + VALGRIND[1:] if os.path.exists(real) else VALGRIND


def error_reports(log):
    """The error reports in a valgrind log (for a run that ends in execv, which
    has no summary)."""
    return len(re.findall(r"^==\d+== (Invalid|Conditional jump|Use of uninitialised|Syscall param|"
                          r"Mismatched|Source and destination)", log, re.M))


def memcheck_login():
    import logintest
    import nsfix
    reason = nsfix.unavailable()
    if reason:
        return [("login", "memcheck: login on a pseudo-terminal", "skipped: " + reason, False)]
    rows = []
    accounts = logintest.Accounts()
    try:
        with tempfile.TemporaryDirectory(prefix="mb-memcheck-") as logs:
            os.chmod(logs, 0o777)
            # A login that reaches the shell: the process becomes the shell, so the
            # log has the errors up to the execv and no leak summary.
            log = os.path.join(logs, "login-ok.log")
            etc = accounts.etc()
            s = logintest.Session(accounts, etc, argv=direct_valgrind() + ["--log-file=" + log, logintest.LOGIN])
            try:
                s.expect(logintest.PROMPT, 120)
                s.type(b"alice\n")
                s.expect(b"Password: ", 120)
                s.wait_echo_off()
                s.type(b"alice pw\n")
                status, rest = s.finish()
            finally:
                s.close()
                etc.cleanup()
            with open(log) as f:
                text = f.read()
            n = error_reports(text)
            rows.append(("login", "memcheck: login on a pseudo-terminal to the shell",
                         "%d errors before the shell started, shell %s" % (
                             n, "ran" if b"probe-start" in rest else "missing"),
                         n == 0 and status == 0 and b"probe-start" in rest))
            # Three wrong passwords: login ends itself, with the full summary.
            log = os.path.join(logs, "login-bad.log")
            etc = accounts.etc()
            s = logintest.Session(accounts, etc, argv=direct_valgrind() + ["--log-file=" + log, logintest.LOGIN])
            try:
                for _ in range(3):
                    s.expect(logintest.PROMPT, 120)
                    s.type(b"alice\n")
                    s.expect(b"Password: ", 120)
                    s.wait_echo_off()
                    s.type(b"wrong\n")
                    s.expect(logintest.INCORRECT, 120)
                status, _ = s.finish()
            finally:
                s.close()
                etc.cleanup()
            ok, summary, _ = verdict(log, status)
            rows.append(("login", "memcheck: login with three wrong passwords", summary, ok))
    finally:
        accounts.cleanup()
    return rows


def memcheck_telnetd():
    import telnettest
    with tempfile.TemporaryDirectory(prefix="mb-memcheck-") as logs:
        log = os.path.join(logs, "telnetd.log")
        client, conn = connected_pair()
        with client, conn:
            proc = subprocess.Popen(VALGRIND + ["--log-file=" + log, telnettest.TELNETD, "-i",
                                                "-l", telnettest.PROBE, "-f", "/nonexistent"],
                                    stdin=conn, stdout=conn, stderr=subprocess.DEVNULL)
            conn.close()
            c = telnettest.Client(client)
            try:
                c.start_probe()
                c.command("report")
                c.report(120)
                # Option replies, a window-size report and CR NUL on the way.
                got = c.raw(b"ab" + bytes([255, 251, 31, 255, 250, 31, 0, 80, 0, 24, 255, 240]) +
                            b"c\r\0", 4)
                c.command("exit")
                ended = c.closed(120)
            finally:
                rc = proc.wait(120)
        ok, summary, _ = verdict(log, rc)
    return [("telnetd", "memcheck: a telnet session in inetd mode",
             "%s, session %s" % (summary, "ended" if ended else "stuck"),
             ok and ended and got == b"abc\r")]
