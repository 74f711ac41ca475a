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
