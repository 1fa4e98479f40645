"""The request chooser draws the CP437 triangles 1Eh and 1Fh. A terminal that
takes them as controls (pyte here, as many Linux and macOS terminals and
CP437-converting hosts do) does not advance over them; the caller's screen
must still equal the sysop's once the chooser has gone. A caller with
BELVANO_UTF8=1 gets the triangles as UTF-8 glyphs and sees the sysop's
screen even while the chooser shows. The sysop's screen is read through
the node monitor."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
from bbs import pyte  # noqa: E402
from test_monitor_session import Monitor  # noqa: E402


def caller_rows(data, utf8):
    """The caller's 25 rows as pyte draws the bytes, the triangles left to
    pyte (no stand-ins)."""
    screen = pyte.Screen(80, 25)
    pyte.Stream(screen).feed(data.decode("utf-8" if utf8 else "cp437"))
    return list(screen.display)


class ChooserScreen(unittest.TestCase):
    def run_chooser(self, utf8):
        with tempfile.TemporaryDirectory() as root:
            monitor_dir = os.path.join(root, "monitor")
            os.mkdir(monitor_dir, 0o700)
            env = dict(os.environ, BELVANO_MONITOR_DIR=monitor_dir, TERM="xterm")
            bbs_dir = bbs.make_bbs(os.path.join(root, "bbs"), "--remote", "38400",
                                   "--name", "Tri Angle")
            saved = dict(os.environ)
            os.environ["BELVANO_MONITOR_DIR"] = monitor_dir
            if utf8:
                os.environ["BELVANO_UTF8"] = "1"
            else:
                os.environ.pop("BELVANO_UTF8", None)
            try:
                # The door's clock runs ten times as fast: its pauses are not tested here.
                door_dir = bbs.door_dir(os.path.join(root, "door"))
                door = bbs.Door(door_dir, bbs_dir, ["-D"], speed=10)
            finally:
                os.environ.clear()
                os.environ.update(saved)
            monitor = None
            try:
                at = door.wait_for(b"SKiP THiS!")
                door.quiet(0.4)
                door.send([bbs.LEFT] * 3 + [bbs.ENTER])
                at = door.wait_for(b"eNTER YoUR ReQUEST: ", at)
                door.send(b"Doom 2" + bbs.ENTER)
                at = door.wait_for(b"SKiP THiS!", at)
                door.quiet(0.4)
                # "ReAD RePLYs!": the chooser with its triangles, the bar on row 1.
                door.send([bbs.RIGHT, bbs.RIGHT, bbs.ENTER])
                at = door.wait_for(b"To ReAD RePLYs!!", at)
                door.quiet(0.4)
                monitor = Monitor(1, env, door_dir)
                if utf8:
                    caller = caller_rows(door.data(), utf8)
                    self.assertIn("USe [\u25b2] [\u25bc] and", caller[21])
                    monitor.wait_rows(lambda r: r[:25] == caller, "the caller's screen with the chooser")
                door.send(bbs.ESC, pause=0.6)
                at = door.wait_for(b"SKiP THiS!", at)
                door.quiet(0.4)
                caller = caller_rows(door.data(), utf8)
                self.assertIn("Doom 2", caller[7])
                monitor.wait_rows(lambda r: r[:25] == caller, "the caller's screen after the chooser")
                door.send([bbs.RIGHT, bbs.ENTER])
                self.assertEqual(door.wait_exit(), 0)
            finally:
                if monitor:
                    monitor.close()
                door.close()

    def test_terminal_that_takes_the_triangles_as_controls(self):
        self.run_chooser(utf8=False)

    def test_utf8_caller(self):
        self.run_chooser(utf8=True)


if __name__ == "__main__":
    unittest.main()
