"""A caller's session on the real door over a socket: a request added,
replied to and read, the board left through "SKiP THiS!"; the caller's
screen rebuilt by pyte; BELVANO.DAT as stored; the next caller sees it; the
same session in AVATAR and in plain mode stores the same file.

The door's clock runs ten times as fast: its pauses are not what is tested
here. Each terminal mode is a test of its own (a ctest entry each)."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402

REQUEST = b"Doom 2 shareware"
REPLY = b"in the games area"


def session(door):
    """The scripted session; returns the bytes of the screen with the panel.
    Each step waits for the last text the door sends before it reads the
    next key (the menu line ends with "SKiP THiS!")."""
    at = door.wait_for(b"SKiP THiS!")
    # Three moves to "ReQUEST A FiLe", Enter, the request.
    door.send([bbs.LEFT] * 3 + [bbs.ENTER])
    at = door.wait_for(b"eNTER YoUR ReQUEST: ", at)
    door.send(REQUEST + bbs.ENTER)
    at = door.wait_for(b"SKiP THiS!", at)  # the menu line again
    # "RePLY To A ReQUEST": choose row 1, the message, the thank-you.
    door.send([bbs.RIGHT, bbs.ENTER])
    at = door.wait_for(b"To RePLY A ReQUeST!", at)
    door.send(bbs.ENTER)
    at = door.wait_for(b"eNTER YoUR MeSSAGe: ", at)
    door.send(REPLY + bbs.ENTER)
    at = door.wait_for(b"THaNx FoR THe MeSSAGe", at)
    door.send(bbs.ENTER)
    at = door.wait_for(b"SKiP THiS!", at)
    # "ReAD RePLYs!": row 1's panel, then ESC.
    door.send([bbs.RIGHT, bbs.ENTER])
    at = door.wait_for(b"To ReAD RePLYs!!", at)
    door.send(bbs.ENTER)
    at = door.wait_for(b"MSGs", at)
    # The panel is complete when the ESC's redraw of the list begins with
    # its header (only cursor and colour bytes come before that).
    door.send(bbs.ESC, pause=0)
    header = door.wait_for(b"FiLe", at)
    panel = door.data()[:header - len(b"FiLe")]
    at = door.wait_for(b"SKiP THiS!", header)
    # Leave.
    door.send([bbs.RIGHT, bbs.ENTER])
    return panel


class BoardSession(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def run_caller(self, name, graphics, script):
        bbs_dir = bbs.make_bbs(os.path.join(self.root, "bbs-" + graphics.strip("-")), "--name", name,
                               "--remote", "38400", graphics)
        door = bbs.Door(bbs.door_dir(os.path.join(self.root, "door-" + graphics.strip("-"))), bbs_dir, ["-D"],
                        speed=10)
        try:
            result = script(door)
            rc = door.wait_exit()
        finally:
            door.close()
        return door, result, rc

    def stored(self, graphics):
        with open(os.path.join(self.root, "door-" + graphics.strip("-"), "BELVANO.DAT"), "rb") as f:
            return f.read()

    def test_ansi_session(self):
        """The session, then the next caller sees the request."""
        door, panel, rc = self.run_caller("Jane Doe", "--ansi", session)
        self.assertEqual(rc, 0)
        # The panel on the caller's screen: header, the reply, the name kept.
        shown = bbs.screen(panel)
        self.assertEqual(bbs.cell_text(shown, 7, 54, 57), "MSGs")
        self.assertEqual(bbs.cell_text(shown, 8, 35, 34 + len(REPLY)), REPLY.decode())
        self.assertEqual(bbs.cell_text(shown, 8, 3, 10), "Jane Doe")
        # After leaving: the list with the request on row 8 and its mark.
        final = bbs.screen(door.data())
        self.assertEqual(bbs.cell_text(final, 8, 35, 34 + len(REQUEST)), REQUEST.decode())
        self.assertEqual(bbs.cell_text(final, 8, 25, 29), "[Rep]")
        self.assertEqual(bbs.cell_text(final, 7, 54, 57), "FiLe")
        data = self.stored("--ansi")
        self.assertEqual(len(data), 555)
        self.assertEqual(data[0], 8)
        self.assertEqual(data[1:9], b"Jane Doe")
        self.assertEqual(data[27], len(REQUEST))
        self.assertEqual(data[28:28 + len(REQUEST)], REQUEST)
        self.assertEqual(data[71], len(REPLY))
        self.assertEqual(data[72:72 + len(REPLY)], REPLY)
        self.assertEqual(data[115], 0)
        board = bbs.list_board(os.path.join(self.root, "door-ansi"))
        self.assertEqual(board["requests"][0]["replies"], [REPLY.decode()])

        # The next caller (same door, another BBS caller) sees the request.
        def look_and_leave(d):
            d.wait_for(b"SKiP THiS!")
            d.send(bbs.ENTER)
        bbs_dir = bbs.make_bbs(os.path.join(self.root, "bbs-next"), "--name", "Bob Next",
                               "--remote", "38400", "--ansi")
        nxt = bbs.Door(os.path.join(self.root, "door-ansi"), bbs_dir, ["-D"], speed=10)
        try:
            look_and_leave(nxt)
            self.assertEqual(nxt.wait_exit(), 0)
        finally:
            nxt.close()
        seen = bbs.screen(nxt.data())
        self.assertEqual(bbs.cell_text(seen, 8, 3, 10), "Jane Doe")
        self.assertEqual(bbs.cell_text(seen, 8, 25, 29), "[Rep]")
        self.assertEqual(bbs.cell_text(seen, 8, 35, 34 + len(REQUEST)), REQUEST.decode())
        self.assertEqual(self.stored("--ansi"), data)

    def stores_what_ansi_stores(self, graphics):
        files = {}
        for g in ("--ansi", graphics):
            _, _, rc = self.run_caller("Jane Doe", g, session)
            self.assertEqual(rc, 0, g)
            files[g] = self.stored(g)
        self.assertEqual(len(files["--ansi"]), 555)
        self.assertEqual(files[graphics], files["--ansi"])

    def test_avatar_session(self):
        """The same session in AVATAR stores the same board."""
        self.stores_what_ansi_stores("--avatar")

    def test_plain_session(self):
        """The same session in plain text stores the same board."""
        self.stores_what_ansi_stores("--plain")


if __name__ == "__main__":
    unittest.main()
