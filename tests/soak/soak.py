"""Soak runs of the servers under load, hostile clients and faults, and memory checks
of their main paths under valgrind. Prints a table and writes it, with the machine
it ran on, into docs/reliability.md. Takes some minutes; run by make soak, not by
make check.

    python3 tests/soak/soak.py BUILD_DIR [PART...]

PART picks parts by name (load, idle, hup, cgi, telnetd, memcheck); all by default.
Everything listens on 127.0.0.1 only, every loop is bounded, and every process the
run starts is stopped at its end."""

import asyncio
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
os.environ["MB_BUILD"] = BUILD
os.environ["MB_SOURCE"] = SOURCE
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
sys.path.insert(0, os.path.dirname(__file__))

import httptest  # noqa: E402
from httptest import Server, children  # noqa: E402
from soaklib import (Report, descendants, fd_count, machine_line, percentile,  # noqa: E402
                     wait_until, write_report, zombies)

PAGE = b"<html><body>" + b"x" * 1000 + b"</body></html>\n"
CGI_BODY = b"cgi ok\n"


class Site:
    """A home with a page, a plain CGI script and the fault scripts; removed at the end."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="mb-soak-")
        os.chmod(self.top, 0o755)
        self.home = os.path.join(self.top, "home")
        self.conf = os.path.join(self.top, "httpd.conf")
        self.put("home/index.html", PAGE)
        self.put("httpd.conf", b"A:127.0.0.1\n")
        self.script("ok.cgi", 'printf "Content-type: text/plain\\n\\n%s"\n' % CGI_BODY.decode())
        # The faults: nothing at all, 50 MB, a body never read, an instant end, death
        # by a signal of its own, and a script that waits to be killed from outside.
        self.script("silent.cgi", "exec 1>&-\n")
        self.script("big.cgi", 'printf "Content-type: application/octet-stream\\n\\n"\n'
                               "head -c 52428800 /dev/zero\n")
        self.script("noread.cgi", 'printf "Content-type: text/plain\\n\\nunread\\n"\n')
        self.script("quick.cgi", "exit 3\n")
        self.script("suicide.cgi", 'printf "Content-type: text/plain\\n\\nhalf"\nkill -9 $$\n')
        self.script("victim.cgi", 'echo $$ > "%s/victim.$$"\nexec sleep 600\n' % self.top)

    def put(self, rel, data, mode=0o644):
        path = os.path.join(self.top, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    def script(self, name, body):
        self.put("home/cgi-bin/" + name, ("#!/bin/sh\n" + body).encode(), 0o755)

    def cleanup(self):
        shutil.rmtree(self.top, ignore_errors=True)


# ---- clients ------------------------------------------------------------------------

def request_bytes(path, method="GET", body=b""):
    head = "%s %s HTTP/1.0\r\n" % (method, path)
    if method == "POST":
        head += "Content-length: %d\r\n" % len(body)
    return (head + "\r\n").encode() + body


async def exchange(port, data, timeout=120):
    """Sends data, half-closes and reads until the server closes. Returns the answer
    (what arrived before a reset, possibly nothing) and the seconds it took; None
    for a connection that could not be made or saw no end within the timeout."""
    start = time.monotonic()
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), timeout)
    except (OSError, asyncio.TimeoutError):
        return None, time.monotonic() - start
    chunks = []
    answer = None
    try:
        try:
            writer.write(data)
            await writer.drain()
            if writer.can_write_eof():
                writer.write_eof()
        except OSError:
            pass  # the server stopped reading; what it answered is still read
        deadline = start + timeout
        while True:
            chunk = await asyncio.wait_for(reader.read(1 << 20), max(0.1, deadline - time.monotonic()))
            if not chunk:
                break
            chunks.append(chunk)
        answer = b"".join(chunks)
    except OSError:
        answer = b"".join(chunks)
    except asyncio.TimeoutError:
        answer = None
    finally:
        writer.close()
    return answer, time.monotonic() - start


def status_of(answer):
    if not answer or not answer.startswith(b"HTTP/1.0 "):
        return None
    code = answer[9:12]
    return int(code) if code.isdigit() else None


async def run_plan(port, plan, concurrency):
    """Runs every (request, expected status, expected body or None) of the plan with
    the given number of clients at once. Returns the failures and the latencies."""
    failures = []
    latencies = []
    it = iter(plan)

    async def worker():
        for data, want, body in it:
            answer, took = await exchange(port, data)
            latencies.append(took)
            ok = status_of(answer) == want and (body is None or answer.endswith(b"\n" + body))
            if not ok:
                failures.append((data[:40], answer[:60] if answer else answer))

    await asyncio.gather(*(worker() for _ in range(concurrency)))
    return failures, latencies


def mixed_plan(count):
    """Static pages, 404s and CGI runs, mixed 8:1:1."""
    page = (request_bytes("/index.html"), 200, PAGE)
    missing = (request_bytes("/missing.html"), 404, None)
    cgi = (request_bytes("/cgi-bin/ok.cgi"), 200, CGI_BODY)
    cycle = [page] * 8 + [missing, cgi]
    return [cycle[i % len(cycle)] for i in range(count)]


def settled(pid, fds_before):
    """True once the listener is back at its descriptor count with no child left."""
    return fd_count(pid) == fds_before and not children(pid)


# ---- the parts ------------------------------------------------------------------------

def part_load(report, site):
    with Server(site.home, site.conf) as srv:
        pid = srv.proc.pid
        fds = fd_count(pid)
        start = time.monotonic()
        failures, lat = asyncio.run(run_plan(srv.port, mixed_plan(100000), 256))
        took = time.monotonic() - start
        back = wait_until(lambda: settled(pid, fds), 60)
        report.add("httpd", "100 000 requests, 256 at once (static, 404, CGI 8:1:1)",
                   "%d failed, %.0f req/s, median %.1f ms, p99 %.1f ms" % (
                       len(failures), 100000 / took, 1000 * statistics.median(lat),
                       1000 * percentile(lat, 99)),
                   not failures, failures[:3])
        report.add("httpd", "listener descriptors and children after the load",
                   "%d descriptors (%d before), %d children, %d zombies" % (
                       fd_count(pid), fds, len(children(pid)), len(zombies(pid))),
                   back and not zombies(pid))


async def idle_and_slow(port, idle_count, slow_count):
    """Connections that send nothing and clients that send a byte a second, while a
    few ordinary clients are served; returns what each group saw."""
    idle = []
    for _ in range(idle_count):
        try:
            idle.append((await asyncio.open_connection("127.0.0.1", port), time.monotonic()))
        except OSError:
            idle.append((None, time.monotonic()))

    async def idle_answer(conn, start):
        if conn is None:
            return None, 0.0
        reader, writer = conn
        try:
            answer = await asyncio.wait_for(reader.read(-1), 150)
        except (OSError, asyncio.TimeoutError):
            answer = None
        writer.close()
        return answer, time.monotonic() - start

    async def slow_client():
        start = time.monotonic()
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            return None, 0.0
        text = b"GET /index.html HTTP/1.0\r\n" + b"X-Slow: y\r\n" * 40
        read = asyncio.ensure_future(reader.read(-1))
        answer = None
        # One byte a second, for at most 150 s: a server that re-arms its limit per
        # line would keep the client forever.
        for i in range(150):
            if read.done():
                break
            try:
                writer.write(text[i % len(text):i % len(text) + 1])
                await writer.drain()
            except OSError:
                break
            await asyncio.sleep(1)
        try:
            answer = await asyncio.wait_for(read, 5)
        except (OSError, asyncio.TimeoutError):
            answer = None
        writer.close()
        return answer, time.monotonic() - start

    served = []

    async def ordinary(stop):
        while not stop.is_set():
            answer, took = await exchange(port, request_bytes("/index.html"), 30)
            served.append((status_of(answer) == 200, took))
            await asyncio.sleep(0.05)

    stop = asyncio.Event()
    meanwhile = [asyncio.ensure_future(ordinary(stop)) for _ in range(4)]
    slow = [asyncio.ensure_future(slow_client()) for _ in range(slow_count)]
    idle_results = await asyncio.gather(*(idle_answer(c, s) for c, s in idle))
    slow_results = await asyncio.gather(*slow)
    stop.set()
    await asyncio.gather(*meanwhile)
    return idle_results, slow_results, served


def part_idle(report, site):
    with Server(site.home, site.conf) as srv:
        pid = srv.proc.pid
        fds = fd_count(pid)
        idle, slow, served = asyncio.run(idle_and_slow(srv.port, 500, 200))
        answered = [t for a, t in idle if a and a.startswith(b"HTTP/1.0 408 ")]
        report.add("httpd", "500 silent connections answered 408",
                   "%d of 500, after %.0f to %.0f s" % (
                       len(answered), min(answered, default=0), max(answered, default=0)),
                   len(answered) == 500)
        ended = [t for a, t in slow if t < 140]
        report.add("httpd", "200 clients sending a byte a second ended by the server",
                   "%d of 200, after %.0f to %.0f s" % (
                       len(ended), min(ended, default=0), max(ended, default=0)),
                   len(ended) == 200)
        ok = [t for good, t in served if good]
        report.add("httpd", "other clients served meanwhile",
                   "%d of %d, median %.1f ms, p99 %.1f ms" % (
                       len(ok), len(served), 1000 * statistics.median(ok) if ok else 0,
                       1000 * percentile(ok, 99)),
                   served and len(ok) == len(served))
        back = wait_until(lambda: settled(pid, fds), 60)
        report.add("httpd", "listener after the silent and slow clients",
                   "%d descriptors (%d before), %d children, %d zombies" % (
                       fd_count(pid), fds, len(children(pid)), len(zombies(pid))),
                   back and not zombies(pid))


def part_hup(report, site):
    with Server(site.home, site.conf) as srv:
        pid = srv.proc.pid
        fds = fd_count(pid)
        sent = [0]
        done = threading.Event()

        def hangups():
            # 1000 reloads spread over the load; the load is long enough to hold them.
            while sent[0] < 1000 and not done.is_set():
                os.kill(pid, signal.SIGHUP)
                sent[0] += 1
                time.sleep(0.003)

        t = threading.Thread(target=hangups)
        t.start()
        failures, _ = asyncio.run(run_plan(srv.port, mixed_plan(20000), 64))
        done.set()
        t.join()
        alive = srv.proc.poll() is None
        back = wait_until(lambda: settled(pid, fds), 60)
        report.add("httpd", "%d SIGHUPs during 20 000 mixed requests" % sent[0],
                   "%d failed, listener %s" % (len(failures), "running" if alive else "gone"),
                   not failures and alive and sent[0] == 1000, failures[:3])
        report.add("httpd", "listener after the reloads",
                   "%d descriptors (%d before), %d children, %d zombies" % (
                       fd_count(pid), fds, len(children(pid)), len(zombies(pid))),
                   back and not zombies(pid))


async def cgi_faults(port, top, rounds):
    """Each fault script, rounds times at once. Returns per script the answers."""
    big_body = b"b" * (10 << 20)

    async def victim():
        # The script announces its pid; it is killed from outside mid-request.
        task = asyncio.ensure_future(exchange(port, request_bytes("/cgi-bin/victim.cgi"), 60))
        for _ in range(600):
            names = [n for n in os.listdir(top) if n.startswith("victim.")]
            for n in names:
                try:
                    os.kill(int(n.split(".")[1]), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
                os.unlink(os.path.join(top, n))
            if task.done() or names:
                break
            await asyncio.sleep(0.05)
        return await task

    jobs = {
        "silent": lambda: exchange(port, request_bytes("/cgi-bin/silent.cgi"), 60),
        "big": lambda: exchange(port, request_bytes("/cgi-bin/big.cgi"), 120),
        "noread": lambda: exchange(port, request_bytes("/cgi-bin/noread.cgi", "POST", big_body), 60),
        "quick": lambda: exchange(port, request_bytes("/cgi-bin/quick.cgi"), 60),
        "suicide": lambda: exchange(port, request_bytes("/cgi-bin/suicide.cgi"), 60),
        "victim": victim,
    }
    out = {}
    for name, job in jobs.items():
        out[name] = await asyncio.gather(*(job() for _ in range(rounds)))
    return out


def part_cgi(report, site):
    rounds = 20
    with Server(site.home, site.conf) as srv:
        pid = srv.proc.pid
        fds = fd_count(pid)
        results = asyncio.run(cgi_faults(srv.port, site.top, rounds))
        for name, answers in results.items():
            # Answered, or closed: a connection that timed out is the failure.
            ended = [a for a, took in answers if a is not None]
            detail = ""
            if name == "big":
                full = [a for a in ended if len(a) - len(a.rstrip(b"\0")) == 52428800]
                detail = ", %d with all 50 MB" % len(full)
                ok = len(full) == rounds
            else:
                ok = len(ended) == rounds
            kinds = sorted({"answered %d" % status_of(a) if status_of(a) else "closed unanswered"
                            for a in ended})
            report.add("httpd", "CGI %s, %d at once" % (name, rounds),
                       "%d of %d ended (%s)%s" % (len(ended), rounds, ", ".join(kinds), detail), ok)
        back = wait_until(lambda: settled(pid, fds) and not descendants(pid), 60)
        report.add("httpd", "processes and descriptors after the CGI faults",
                   "%d descriptors (%d before), %d processes below the listener" % (
                       fd_count(pid), fds, len(descendants(pid))),
                   back)


def part_memcheck(report, site):
    from memcheck import memcheck_httpd, memcheck_login, memcheck_panelecho, memcheck_telnetd
    for row in memcheck_httpd(site) + memcheck_login() + memcheck_telnetd() + memcheck_panelecho():
        report.add(*row)


def part_telnetd(report, site):
    import soak_telnet
    soak_telnet.waves(report)
    soak_telnet.hostile(report)


PARTS = {"load": part_load, "idle": part_idle, "hup": part_hup, "cgi": part_cgi,
         "telnetd": part_telnetd, "memcheck": part_memcheck}


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    wanted = sys.argv[2:] or list(PARTS)
    report = Report()
    site = Site()
    started = time.time()
    try:
        for name in wanted:
            print("soak: %s" % name, flush=True)
            PARTS[name](report, site)
    finally:
        site.cleanup()
    print(report.table())
    if wanted == list(PARTS):
        write_report(os.path.join(SOURCE, "docs", "reliability.md"), report,
                     machine_line(), time.time() - started)
    return 0 if report.passed() else 1


if __name__ == "__main__":
    sys.exit(main())
