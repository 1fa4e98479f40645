"""The caller's screen, rebuilt from the bytes the caller received, equals
the sysop's local screen cell by cell.

For an ANSI caller the screen is rebuilt by pyte, a terminal emulator
written elsewhere; for an AVATAR caller by the small AVATAR/0+ terminal
below, written from the AVATAR/0+ definition and not from the door's code.
The door side is tests/output/tool_pipeline, run on the real Linux platform
with the caller on a socket pair (DOORLINK=socket:N).
"""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

import bbs

try:
    import pyte
except ImportError:  # an interpreter outside the system's packages
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyte

COLUMNS, ROWS = 80, 25
TOOL = os.path.join(os.path.dirname(bbs.BIN), "tool_pipeline")

# ANSI colour number to PC colour number (and back: the table is symmetric).
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]
PYTE_COLOURS = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


def run_door(mode):
    """Runs the tool; returns (bytes the caller received, cells, cursor)."""
    door_end, caller_end = socket.socketpair()
    with tempfile.TemporaryDirectory() as work:
        dump_path = os.path.join(work, "cells.bin")
        env = dict(os.environ, DOORLINK="socket:%d" % door_end.fileno())
        proc = subprocess.Popen([TOOL, mode, dump_path], env=env, cwd=work,
                                pass_fds=[door_end.fileno()])
        door_end.close()
        caller_end.settimeout(60)
        received = bytearray()
        while True:
            chunk = caller_end.recv(65536)
            if not chunk:
                break
            received += chunk
        caller_end.close()
        assert proc.wait(60) == 0, "tool_pipeline failed"
        with open(dump_path, "rb") as f:
            dump = f.read()
    assert len(dump) == COLUMNS * ROWS * 2 + 2
    cells = [[(dump[2 * (y * COLUMNS + x)], dump[2 * (y * COLUMNS + x) + 1])
              for x in range(COLUMNS)] for y in range(ROWS)]
    return bytes(received), cells, (dump[-2], dump[-1])


def pyte_screen(received):
    """The ANSI caller's screen as (byte, attribute) cells; blink, which
    pyte does not keep, is left out."""
    screen = pyte.Screen(COLUMNS, ROWS)
    pyte.Stream(screen).feed(received.decode("cp437"))
    cells = []
    for y in range(ROWS):
        row = []
        for x in range(COLUMNS):
            ch = screen.buffer[y][x]
            fg = 7 if ch.fg == "default" else ANSI_TO_PC[PYTE_COLOURS.index(ch.fg)]
            bg = 0 if ch.bg == "default" else ANSI_TO_PC[PYTE_COLOURS.index(ch.bg)]
            attr = fg | (bg << 4) | (8 if ch.bold else 0)
            row.append((ch.data.encode("cp437")[0], attr))
        cells.append(row)
    return cells, (screen.cursor.x + 1, screen.cursor.y + 1)


class AvatarTerminal:
    """AVATAR/0+ on a PC text screen: ^L clear (attribute 3), ^Y repeat,
    ^V^A attribute, ^V^B blink, ^V^C..^V^F one-step moves, ^V^G clear to
    end of line, ^V^H row column; CR, LF, BS and teletype text that wraps
    after column 80 and scrolls at the bottom."""

    def __init__(self):
        self.attr = 7
        self.x, self.y = 0, 0
        self.cells = [[(32, 7)] * COLUMNS for _ in range(ROWS)]
        self.pending = b""

    def feed(self, data):
        for b in data:
            self.pending += bytes([b])
            if self.step(self.pending):
                self.pending = b""

    def step(self, p):
        """True when the bytes in p are done with."""
        lead = p[0]
        if lead == 12:
            self.attr = 3
            self.cells = [[(32, 3)] * COLUMNS for _ in range(ROWS)]
            self.x, self.y = 0, 0
            return True
        if lead == 25:
            if len(p) < 3:
                return False
            for _ in range(p[2]):
                self.put(p[1])
            return True
        if lead == 22:
            if len(p) < 2:
                return False
            cmd = p[1]
            need = {1: 3, 8: 4}.get(cmd, 2)
            if len(p) < need:
                return False
            if cmd == 1:
                self.attr = p[2] & 0x7F
            elif cmd == 2:
                self.attr |= 0x80
            elif cmd == 3 and self.y > 0:
                self.y -= 1
            elif cmd == 4 and self.y < ROWS - 1:
                self.y += 1
            elif cmd == 5 and self.x > 0:
                self.x -= 1
            elif cmd == 6 and self.x < COLUMNS - 1:
                self.x += 1
            elif cmd == 7:
                for x in range(self.x, COLUMNS):
                    self.cells[self.y][x] = (32, self.attr)
            elif cmd == 8:
                self.y, self.x = min(p[2], ROWS) - 1, min(p[3], COLUMNS) - 1
            else:
                raise AssertionError("unexpected AVATAR command %d" % cmd)
            return True
        if lead == 13:
            self.x = 0
        elif lead == 10:
            self.line_feed()
        elif lead == 8:
            self.x = max(self.x - 1, 0)
        elif lead == 7:
            pass
        else:
            self.put(lead)
        return True

    def put(self, c):
        self.cells[self.y][self.x] = (c, self.attr)
        self.x += 1
        if self.x == COLUMNS:
            self.x = 0
            self.line_feed()

    def line_feed(self):
        if self.y < ROWS - 1:
            self.y += 1
        else:
            self.cells = self.cells[1:] + [[(32, self.attr)] * COLUMNS]


def differences(local, remote, attr_mask):
    """Cells that differ: the character, and its colours (only the
    background of a blank, whose foreground nobody sees)."""
    out = []
    for y in range(ROWS):
        for x in range(COLUMNS):
            (lc, la), (rc, ra) = local[y][x], remote[y][x]
            blank = lc in (0, 32, 255) and rc in (0, 32, 255)
            mask = 0x70 if blank else attr_mask
            if (not blank and lc != rc) or (la & mask) != (ra & mask):
                out.append("row %d col %d: local %r/%02x, caller %r/%02x"
                           % (y + 1, x + 1, chr(lc), la, chr(rc), ra))
    return out


class CallerScreenEqualsLocalScreen(unittest.TestCase):
    def check_not_trivial(self, cells):
        hello = bytes(c for c, _ in cells[0][9:14])  # row 2, scrolled up once
        self.assertEqual(hello, b"Hello")
        self.assertEqual(cells[0][9][1], 0x1E)

    def test_ansi_caller_seen_through_pyte(self):
        received, local, cursor = run_door("ansi")
        self.check_not_trivial(local)
        remote, remote_cursor = pyte_screen(received)
        self.assertEqual(differences(local, remote, 0x7F), [])
        self.assertEqual(cursor, remote_cursor)

    def test_avatar_caller_seen_through_an_avatar_terminal(self):
        received, local, cursor = run_door("avatar")
        self.check_not_trivial(local)
        self.assertNotIn(b"\x1b", received, "an AVATAR caller gets no ANSI")
        term = AvatarTerminal()
        term.feed(received)
        self.assertEqual(differences(local, term.cells, 0xFF), [])
        self.assertEqual(cursor, (term.x + 1, term.y + 1))


if __name__ == "__main__":
    unittest.main()
