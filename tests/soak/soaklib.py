"""Pieces of the soak run: process checks, the result table and the report file."""

import os
import platform
import time

from httptest import children

MARK_START = "<!-- soak table: written by make soak -->"
MARK_END = "<!-- end of soak table -->"


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def state_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0]
    except OSError:
        return None


def zombies(pid):
    return [c for c in children(pid) if state_of(c) == "Z"]


def descendants(pid):
    out = []
    todo = children(pid)
    while todo:
        c = todo.pop()
        out.append(c)
        todo.extend(children(c))
    return out


def wait_until(pred, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.1)
    return pred()


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(len(s) * p / 100))]


def machine_line():
    mem = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem = int(line.split()[1]) // 1024
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.partition(":")[2].strip()
                break
    return "%s, %d CPUs (nproc), %d MiB memory, Linux %s" % (
        model or platform.machine(), os.cpu_count(), mem, platform.release())


class Report:
    def __init__(self):
        self.rows = []

    def add(self, server, measure, result, ok, detail=None):
        self.rows.append((server, measure, result, bool(ok)))
        line = "%-8s %-60s %s  %s" % (server, measure, result, "ok" if ok else "FAILED")
        print(line, flush=True)
        if not ok and detail:
            print("         detail: %r" % (detail,), flush=True)

    def passed(self):
        return all(ok for *_, ok in self.rows)

    def table(self):
        lines = ["| server | measure | result | verdict |", "|---|---|---|---|"]
        for server, measure, result, ok in self.rows:
            lines.append("| %s | %s | %s | %s |" % (server, measure, result, "ok" if ok else "**failed**"))
        return "\n".join(lines)


def write_report(path, report, machine, seconds):
    """Replaces the soak section of the report file (or appends one)."""
    section = "\n".join([
        MARK_START,
        "",
        "Run on %s, %s, in %.0f s." % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                                       machine, seconds),
        "",
        report.table(),
        "",
        MARK_END,
    ])
    text = ""
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
    if MARK_START in text and MARK_END in text:
        head, _, rest = text.partition(MARK_START)
        _, _, tail = rest.partition(MARK_END)
        text = head + section + tail
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    with open(path, "w") as f:
        f.write(text)
