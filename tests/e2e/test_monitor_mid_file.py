"""The sysop attaches `belvano-sysop monitor 1` while the door is in the
middle of a long screen file on a screen nobody watched until then (no
terminal of its own, no tool attached): the caller stops reading once the
picture has begun, so the door waits mid-file. The monitor must show the
local screen exactly as the bytes sent so far draw it: numbered lines, each
block of them after a clear of the window in a colour of its own, so that
what shows is the latest block's lines in order from the top, the last one
perhaps cut short, and nothing below them, at least as far as the caller
has read. Then the caller reads on, and
at the board the monitor shows the file's last block of lines above the
menu line."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
from test_display_stop_key import HeldCaller  # noqa: E402
from test_monitor_session import Monitor  # noqa: E402

LINES_PER_CLEAR = 20


def picture():
    """The screen file, and the number of its last line."""
    out, n = bytearray(), 0
    while len(out) < 4 * 1024 * 1024:
        out += b"\x1b[0;%d;%dm\x1b[2J" % (31 + n // LINES_PER_CLEAR % 7, 40 + n // LINES_PER_CLEAR % 3)
        for _ in range(LINES_PER_CLEAR):
            out += b"L%07d\r\n" % n
            n += 1
    return bytes(out), n - 1


def drawn_from_the_top(rows):
    """True when the rows show a block's numbered lines in order from its
    first on the top row, the last perhaps cut short, and blank rows below
    them."""
    numbers = []
    for i, row in enumerate(rows):
        text = row.rstrip()
        if not text:
            return numbers and all(not r.strip() for r in rows[i:])
        m = re.fullmatch(r"L(\d{0,7})", text)
        if not m:
            return False
        if len(m.group(1)) < 7:  # cut short: the line being drawn
            # (the first of a block: any block's number may begin so)
            fits = not numbers or ("%07d" % (numbers[-1] + 1)).startswith(m.group(1))
            return fits and all(not r.strip() for r in rows[i + 1:])
        numbers.append(int(m.group(1)))
        first = numbers[0] // LINES_PER_CLEAR * LINES_PER_CLEAR
        if numbers[-1] != (numbers[-2] + 1 if len(numbers) > 1 else first):
            return False
    return bool(numbers)


class MonitorMidFile(unittest.TestCase):
    def test_attached_mid_file_the_monitor_shows_the_screen_exactly(self):
        data, last = picture()
        with tempfile.TemporaryDirectory() as tmp:
            monitor_dir = os.path.join(tmp, "monitor")
            os.mkdir(monitor_dir, 0o700)
            env = dict(os.environ, BELVANO_MONITOR_DIR=monitor_dir, TERM="xterm")
            bbs_dir = bbs.make_bbs(os.path.join(tmp, "bbs"), "--name", "Mona Caller", "--remote", "38400")
            door_dir = bbs.door_dir(os.path.join(tmp, "door"))
            with open(os.path.join(door_dir, "belvano.ans"), "wb") as f:
                f.write(data)
            saved = os.environ.get("BELVANO_MONITOR_DIR")
            os.environ["BELVANO_MONITOR_DIR"] = monitor_dir
            try:
                door = HeldCaller(data[:4096], door_dir, bbs_dir, ["-D"])
            finally:
                if saved is None:
                    del os.environ["BELVANO_MONITOR_DIR"]
                else:
                    os.environ["BELVANO_MONITOR_DIR"] = saved
            monitor = None
            try:
                self.assertTrue(door.begun.wait(30), "the picture never began")
                monitor = Monitor(1, env, door_dir)
                # The screen window: rows 1 to 23 or 24 (the status line below).
                rows = monitor.wait_rows(lambda r: drawn_from_the_top(r[:23]), "the lines drawn so far")
                # Every byte the caller has had is on the local screen (the
                # door has sent more, still in the system's buffers).
                had = max(int(n) for n in re.findall(rb"L(\d{7})\r\n", door.data()))
                shown = max(int(r[1:8]) for r in rows[:23] if re.fullmatch(r"L\d{7}", r.rstrip()))
                self.assertGreaterEqual(shown, had, "\n".join(rows))
                self.assertLess(shown, last, "the door was not mid-file")
                self.assertIsNone(door.proc.poll())
                door.release.set()
                door.wait_for(bbs.ANSI_MENU_READY, timeout=120)
                # The local window homes the cursor when cleared, as a PC's
                # ANSI does: the last block from the top, the menu below it.
                want = ["L%07d" % k for k in range(last - LINES_PER_CLEAR + 1, last + 1)] + [""]
                rows = monitor.wait_rows(lambda r: "SKiP THiS!" in r[21], "the menu line")
                self.assertEqual([r.rstrip() for r in rows[:21]], want)
            finally:
                if monitor:
                    monitor.close()
                door.close()


if __name__ == "__main__":
    unittest.main()
