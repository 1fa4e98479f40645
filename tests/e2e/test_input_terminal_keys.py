"""A caller on today's terminal types a request: the keys and the other
sequences the terminal sends (xterm's Delete and End, F-keys, mouse reports,
a terminal answer, a paste, a sequence the line splits, Esc then
Backspace) leave nothing of themselves in the stored request; Delete and
Backspace erase, the paste is typed. The caller is on a socket pair, the
board stored by the normal end."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402

# What the caller sends in the request field, one piece at a time, each once
# the door has read the one before; a tuple is sent in two pieces 0.3 s apart.
TYPED = [
    b"Dooo",
    b"\x1b[3~",                   # xterm's Delete: erases the last "o"
    b"m",
    b"\x1b[F", b"\x1bOH",         # End, Home: nothing in a field
    b"\x1b[15~", b"\x1bOP",       # F5, F1
    b"\x1b[M !!",                 # X10 mouse report
    b"\x1b[<0;10;5M",             # SGR mouse report
    b"\x1b[?1;2c", b"\x1b[24;80R",  # terminal answers
    b"\x1b[1;5C",                 # Ctrl-Right
    (b"\x1b[2", b"4~"),           # F12, split by the line
    b"\x1b[200~ 2\x1b[201~",      # a paste of " 2"
    b"x\x1b\x7f",                 # x, then Esc and Backspace at once: the x goes
]


class TerminalKeys(unittest.TestCase):
    def test_request_typed_on_a_terminal(self):
        with tempfile.TemporaryDirectory() as root:
            # The door's own clock: the split sequence's pause is timed by it.
            door, door_dir = bbs.remote_door(root, "Term Inal")
            try:
                at = door.wait_for(b"SKiP THiS!")
                door.quiet(0.4)
                door.send([bbs.LEFT] * 3 + [bbs.ENTER])
                at = door.wait_for(b"eNTER YoUR ReQUEST: ", at)
                for piece in TYPED:
                    if isinstance(piece, tuple):
                        door.send(list(piece), pause=0.3)
                    else:
                        door.send([piece])
                door.quiet(0.4)
                door.send(bbs.ENTER)
                at = door.wait_for(b"SKiP THiS!", at)
                door.quiet(0.4)
                door.send([bbs.RIGHT] * 3 + [bbs.ENTER])
                self.assertEqual(door.wait_exit(), 0)
            finally:
                door.close()
            requests = bbs.list_board(door_dir)["requests"]
            self.assertEqual([r["request"] for r in requests], ["Doom 2"])


if __name__ == "__main__":
    unittest.main()
