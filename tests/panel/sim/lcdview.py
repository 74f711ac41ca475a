#!/usr/bin/env python3
"""Shows the simulated front panel: reads the simulator's state file, prints the panel
as a framed picture and optionally writes it as an SVG image of a backlit display.

    lcdview.py STATE [--svg FILE] [--watch]

The special glyphs U+E000 to U+E00E are shown as symbols; selected rows are marked
with ▶ and ◀ beside the frame; the status line below names brightness, contrast,
the icons that are on, the cursor and the display's own clock."""

import argparse
import html
import os
import sys
import time

# How the display draws its private-use glyphs: (terminal symbol, inverted in the SVG).
GLYPHS = {
    0xE000: ("E", True), 0xE001: ("N", True), 0xE002: ("D", True),
    0xE003: ("D", True), 0xE004: ("E", True), 0xE005: ("L", True),
    0xE006: ("\u258c", False), 0xE007: ("\u2588", False),
    0xE008: ("\u2190", False), 0xE009: ("\u2192", False),
    0xE00A: ("\u2709", False), 0xE00B: ("\u00b7", False), 0xE00C: ("\u266a", False),
    0xE00D: ("\u260e", False), 0xE00E: ("\u2691", False),
}


def parse_state(text):
    st = {"rows": [], "modes": [], "clock": None}
    for line in text.splitlines():
        key, _, rest = line.partition(" ")
        if key == "row":
            _, mode, data = rest.split(" ")
            st["rows"].append(b"" if data == "-" else bytes.fromhex(data))
            st["modes"].append(int(mode))
        elif key == "cursor":
            st["cursor"] = [int(v) for v in rest.split()]
        elif key == "clock":
            st["clock"] = rest.split(" ")
        else:
            st[key] = int(rest, 0)
    return st


def cells(row, width):
    """The width cells the display shows for one row: (character, inverted)."""
    out = []
    for ch in row.decode("utf-8", "replace"):
        if len(out) == width:
            break
        if ch in "\n\r\t" or ord(ch) < 0x20:
            ch = " "
        out.append(GLYPHS.get(ord(ch), (ch, False)))
    out += [(" ", False)] * (width - len(out))
    return out


def unhex(s):
    return "" if s == "-" else bytes.fromhex(s).decode("utf-8", "replace")


def status_parts(st):
    icons = [str(i + 1) for i in range(9) if st.get("icons", 0) >> i & 1]
    icons += [str(i + 10) for i in range(2) if st.get("auxicons", 0) >> i & 1]
    x, y, mode = st.get("cursor", [0, 0, 10])
    parts = ["brightness %d/31" % st.get("brightness", -1),
             "contrast %d" % st.get("contrast", -1),
             "icons " + (",".join(icons) or "-"),
             "cursor %d,%d %s" % (x, y, "shown" if mode == 11 else "hidden")]
    clk = st["clock"]
    if clk:
        hms, flag, alarm_on, alarm, title = clk[0], clk[1], clk[2], clk[3], unhex(clk[4])
        text = "clock %s" % hms[:5]
        if alarm_on == "1":
            text += " alarm %s" % alarm
        parts.append(text + (" \u201c%s\u201d" % title if title else ""))
    return parts


def status(st):
    return "  ".join(status_parts(st))


def wrap(parts, columns, sep):
    """The parts joined by sep into lines of at most columns characters where they fit."""
    lines = []
    for part in parts:
        if lines and len(lines[-1]) + len(sep) + len(part) <= columns:
            lines[-1] += sep + part
        else:
            lines.append(part)
    return lines


def picture(st):
    w = st["width"]
    lines = [" \u250c" + "\u2500" * w + "\u2510"]
    for row, mode in zip(st["rows"], st["modes"]):
        mark = mode == 13
        body = "".join(c for c, _ in cells(row, w))
        lines.append(("\u25b6" if mark else " ") + "\u2502" + body + "\u2502" +
                     ("\u25c0" if mark else ""))
    lines.append(" \u2514" + "\u2500" * w + "\u2518")
    lines.append(" " + status(st))
    return "\n".join(lines) + "\n"


def svg(st):
    w, h = st["width"], st["height"]
    cw, ch, pad = 24, 36, 28
    width = w * cw + 2 * pad
    # The status below the glass wraps on narrow displays (about 6.5 pixels a letter);
    # SVG folds runs of blanks, so the parts are set apart with dots.
    notes = wrap(status_parts(st), int((width - 2 * (pad - 10)) / 6.5), " \u00b7 ")
    height = h * ch + 2 * pad + 12 + 18 * len(notes)
    level = max(0, st.get("brightness", 24)) / 31
    # Backlight: yellow-green, dimmer at low brightness.
    bg = "rgb(%d,%d,%d)" % (90 + 80 * level, 130 + 90 * level, 20 + 30 * level)
    ink = "#1f2a10"
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'viewBox="0 0 %d %d">' % (width, height, width, height),
           '<rect width="100%" height="100%" rx="14" fill="#222"/>',
           '<rect x="%d" y="%d" width="%d" height="%d" rx="6" fill="%s"/>'
           % (pad - 10, pad - 10, w * cw + 20, h * ch + 20, bg)]
    cx, cy, cmode = st.get("cursor", [0, 0, 10])
    for r, (row, mode) in enumerate(zip(st["rows"], st["modes"])):
        y = pad + r * ch
        if mode == 13:
            out.append('<rect x="%d" y="%d" width="6" height="%d" fill="%s"/>'
                       % (pad - 18, y + 6, ch - 12, "#9c6"))
        for c, (sym, inv) in enumerate(cells(row, w)):
            x = pad + c * cw
            out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s" opacity="0.18"/>'
                       % (x + 1, y + 2, cw - 2, ch - 4, ink))
            fg = ink
            if inv:
                out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                           % (x + 1, y + 2, cw - 2, ch - 4, ink))
                fg = bg
            if sym in ("\u2588", "\u258c"):
                bw = cw - 2 if sym == "\u2588" else (cw - 2) // 2
                out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                           % (x + 1, y + 4, bw, ch - 8, ink))
            elif sym != " ":
                out.append('<text x="%d" y="%d" font-family="DejaVu Sans Mono, monospace" '
                           'font-size="28" text-anchor="middle" fill="%s">%s</text>'
                           % (x + cw // 2, y + ch - 9, fg, html.escape(sym)))
        if cmode == 11 and r == cy:
            out.append('<rect x="%d" y="%d" width="%d" height="3" fill="%s"/>'
                       % (pad + cx * cw + 2, y + ch - 5, cw - 4, ink))
    for i, note in enumerate(notes):
        out.append('<text x="%d" y="%d" font-family="sans-serif" font-size="13" fill="#bbb">'
                   '%s</text>' % (pad - 10, h * ch + 2 * pad + 14 + 18 * i, html.escape(note)))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def load(path):
    with open(path) as f:
        return parse_state(f.read())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("state")
    ap.add_argument("--svg", help="also write the picture as an SVG image")
    ap.add_argument("--watch", action="store_true", help="redraw whenever the panel changes")
    a = ap.parse_args()
    last = None
    while True:
        try:
            stamp = os.stat(a.state).st_mtime_ns
        except FileNotFoundError:
            if not a.watch:
                sys.exit("lcdview: no state file %s" % a.state)
            stamp = None
        if stamp is not None and stamp != last:
            last = stamp
            st = load(a.state)
            if a.watch:
                sys.stdout.write("\033[H\033[2J")
            sys.stdout.write(picture(st))
            sys.stdout.flush()
            if a.svg:
                with open(a.svg, "w") as f:
                    f.write(svg(st))
        if not a.watch:
            return
        time.sleep(0.1)


if __name__ == "__main__":
    main()
