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


def cp437_terminal_rows(data):
    """The rows a CP437 terminal shows: the triangles drawn as glyphs."""
    screen = pyte.Screen(80, 25)
    pyte.Stream(screen).feed(data.decode("cp437").translate(TRIANGLES))
    return list(screen.display)


# What a CP437 terminal draws for 1Eh and 1Fh, where a plain table keeps the
# controls U+001E and U+001F.
TRIANGLES = {0x1E: "\u25b2", 0x1F: "\u25bc"}


def add_request(door):
    """Requests "Doom 2" from the opening menu; returns where the menu that
    follows ends, the bar on "ReQUEST A FiLe"."""
    at = door.wait_for(b"SKiP THiS!")
    door.quiet(0.4)
    door.send([bbs.LEFT] * 3 + [bbs.ENTER])
    at = door.wait_for(b"eNTER YoUR ReQUEST: ", at)
    door.send(b"Doom 2" + bbs.ENTER)
    at = door.wait_for(b"SKiP THiS!", at)
    door.quiet(0.4)
    return at


class ChooserScreen(unittest.TestCase):
    def run_chooser(self, utf8):
        with tempfile.TemporaryDirectory() as root:
            # The door's clock runs ten times as fast: its pauses are not tested here.
            door, door_dir = bbs.remote_door(root, "Tri Angle", utf8=utf8, speed=10)
            env = dict(os.environ, BELVANO_MONITOR_DIR=os.path.join(root, "monitor"), TERM="xterm")
            monitor = None
            try:
                at = add_request(door)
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

    def test_prompt_line_through_a_plain_cp437_table(self):
        """A host that turns the door's CP437 into UTF-8 by a plain table
        gives the terminal U+001E and U+001F, which it draws as nothing:
        the chooser's prompt line is still every cell as on a CP437
        terminal but the two triangles, whose cells are blank there (not
        what the menu before left), for the reply and the read chooser."""
        with tempfile.TemporaryDirectory() as root:
            door, _ = bbs.remote_door(root, "Tri Angle", speed=10)
            try:
                at = add_request(door)
                choosers = [([bbs.RIGHT, bbs.ENTER], "To RePLY A ReQUeST!"),
                            ([bbs.RIGHT, bbs.ENTER], "To ReAD RePLYs!!")]
                for keys, words in choosers:
                    door.send(keys)
                    at = door.wait_for(words.encode(), at)
                    door.quiet(0.4)
                    shown = cp437_terminal_rows(door.data())
                    plain = caller_rows(door.data(), utf8=False)
                    row = next(y for y in range(25) if words in shown[y])
                    self.assertIn("USe [\u25b2] [\u25bc] and [eNTER] " + words, shown[row])
                    triangles = [x for x, ch in enumerate(shown[row]) if ch in "\u25b2\u25bc"]
                    self.assertEqual(len(triangles), 2)
                    for y in range(25):
                        for x in range(80):
                            if y == row and x in triangles:
                                self.assertEqual(plain[y][x], " ", "%s: the triangle's cell %d\n%s" %
                                                 (words, x + 1, plain[row]))
                                continue
                            self.assertEqual(plain[y][x], shown[y][x],
                                             "%s: cell %d,%d\n%s\n%s" %
                                             (words, x + 1, y + 1, shown[row], plain[row]))
                    door.send(bbs.ESC, pause=0.6)
                    at = door.wait_for(b"SKiP THiS!", at)
                    door.quiet(0.4)
                door.send([bbs.RIGHT, bbs.ENTER])
                self.assertEqual(door.wait_exit(), 0)
            finally:
                door.close()

    def test_terminal_that_takes_the_triangles_as_controls(self):
        self.run_chooser(utf8=False)

    def test_utf8_caller(self):
        self.run_chooser(utf8=True)


if __name__ == "__main__":
    unittest.main()
