"""A display file shown to a caller on a socket: the caller's screen, rebuilt
by an independent terminal emulator (pyte), matches the door's local screen
cell by cell; AVATAR and plain callers get their own forms of the picture."""

import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

import bbs

try:
    import pyte
except ImportError:  # a python3 that is not Debian's: use Debian's python3-pyte
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyte

SOURCE = os.environ.get("BELVANO_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
BIN_DIR = os.path.dirname(bbs.BIN)
TOOL = os.path.join(BIN_DIR, "tool_display")
ART = os.path.join(SOURCE, "tests", "fixtures", "display", "ART.ANS")

SGR = re.compile(rb"\x1b\[([0-9;]*)m")
# ANSI colour number -> PC colour number.
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]
PYTE_COLOURS = {"black": 0, "red": 1, "green": 2, "brown": 3, "blue": 4,
                "magenta": 5, "cyan": 6, "white": 7}


def ansi_to_avatar(data):
    """The same picture with AVATAR attribute commands (Ctrl-V Ctrl-A attr)."""
    out = bytearray()
    attr = 7
    pos = 0
    for m in SGR.finditer(data):
        out += data[pos:m.start()]
        for p in (m.group(1).split(b";") if m.group(1) else [b"0"]):
            n = int(p or b"0")
            if n == 0:
                attr = 7
            elif n == 1:
                attr |= 8
            elif 30 <= n <= 37:
                attr = (attr & 0xF8) | ANSI_TO_PC[n - 30]
            elif 40 <= n <= 47:
                attr = (attr & 0x8F) | (ANSI_TO_PC[n - 40] << 4)
        out += bytes([22, 1, attr])
        pos = m.end()
    out += data[pos:]
    return bytes(out)


def ansi_to_plain(data):
    return SGR.sub(b"", data)


def run_display(prog_dir, mode):
    """Runs the tool for one caller; returns (bytes the caller got, cells, result)."""
    door_end, caller_end = socket.socketpair()
    received = bytearray()

    def reader():
        while True:
            chunk = caller_end.recv(65536)
            if not chunk:
                return
            received.extend(chunk)

    t = threading.Thread(target=reader)
    t.start()
    with tempfile.TemporaryDirectory() as cwd:
        cells_path = os.path.join(cwd, "cells.txt")
        env = dict(os.environ, DOORLINK="socket:%d" % door_end.fileno())
        proc = subprocess.run([TOOL, prog_dir, "ART", mode, cells_path], cwd=cwd, env=env,
                              pass_fds=[door_end.fileno()], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        door_end.close()
        t.join(timeout=30)
        caller_end.close()
        if proc.returncode != 0:
            raise AssertionError("tool_display failed (%d): %s" %
                                 (proc.returncode, proc.stderr.decode(errors="replace")))
        with open(cells_path) as f:
            lines = f.read().splitlines()
    cells = []
    for row in lines[:25]:
        cells.append([(int(row[i:i + 2], 16), int(row[i + 2:i + 4], 16))
                      for i in range(0, 320, 4)])
    result = int(lines[25].split()[1])
    return bytes(received), cells, result


def emulate(data):
    """The caller's screen as pyte draws it: (character, PC attribute) cells."""
    screen = pyte.Screen(80, 25)
    stream = pyte.Stream(screen)
    stream.feed(data.decode("cp437"))
    cells = []
    for y in range(25):
        row = []
        for x in range(80):
            ch = screen.buffer[y][x]
            fg = PYTE_COLOURS.get(ch.fg, 7)
            bg = PYTE_COLOURS.get(ch.bg, 0)
            pc_fg = ANSI_TO_PC[fg] | (8 if ch.bold else 0)
            row.append((ch.data, pc_fg | (ANSI_TO_PC[bg] << 4)))
        cells.append(row)
    return cells


def door_cells(cells):
    return [[(bytes([c]).decode("cp437"), a) for c, a in row] for row in cells]


def differences(a, b):
    out = []
    for y in range(25):
        for x in range(80):
            if a[y][x] != b[y][x]:
                out.append("row %d col %d: %r != %r" % (y + 1, x + 1, a[y][x], b[y][x]))
    return out


class DisplayArt(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ART, "rb") as f:
            cls.ans = f.read()
        cls.prog = tempfile.TemporaryDirectory()
        for ext, data in ((".ANS", cls.ans), (".AVT", ansi_to_avatar(cls.ans)),
                          (".ASC", ansi_to_plain(cls.ans))):
            with open(os.path.join(cls.prog.name, "ART" + ext), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        cls.prog.cleanup()

    def test_ansi_caller_sees_what_the_sysop_sees(self):
        received, cells, result = run_display(self.prog.name, "ansi")
        self.assertEqual(result, 0)
        self.assertEqual(received, self.ans)
        theirs = emulate(received)
        ours = door_cells(cells)
        diff = differences(theirs, ours)
        self.assertEqual(diff, [], "\n".join(diff[:20]))
        # The picture really is there (not two blank screens).
        self.assertIn("\u2588", "".join(ch for row in theirs for ch, _ in row))

    def test_avatar_caller_gets_the_avatar_form(self):
        received, cells, _ = run_display(self.prog.name, "avatar")
        self.assertNotIn(b"\x1b", received)
        self.assertIn(b"\x16\x01", received)
        _, ansi_cells, _ = run_display(self.prog.name, "ansi")
        diff = differences(door_cells(ansi_cells), door_cells(cells))
        self.assertEqual(diff, [], "\n".join(diff[:20]))

    def test_plain_caller_gets_the_plain_form(self):
        received, cells, _ = run_display(self.prog.name, "plain")
        self.assertEqual(received, ansi_to_plain(self.ans))
        theirs = emulate(received)
        ours = door_cells(cells)
        self.assertEqual([[c for c, _ in row] for row in theirs],
                         [[c for c, _ in row] for row in ours])


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
