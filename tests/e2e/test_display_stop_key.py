"""The real door shows a long screen file (belvano.ans, stop key "s") to a
caller on a socket: the caller stops reading once the picture has begun,
presses "s" and reads on; the picture stops there (its end never arrives)
and the board comes up."""

import os
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402

ART = os.path.join(bbs.SOURCE, "tests", "fixtures", "display", "ART.ANS")
END = b"\x1b[0m<<the end of the long picture>>"


class HeldCaller(bbs.Door):
    """A caller who stops reading once `start` has arrived, until released,
    so that the door cannot finish the picture before the key is sent."""

    def __init__(self, start, *args, **kwargs):
        self.start = start
        self.begun = threading.Event()
        self.release = threading.Event()
        super().__init__(*args, **kwargs)

    def _read(self):
        while not self.begun.is_set():
            try:
                chunk = self.caller.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.received.extend(chunk)
                if self.start in self.received:
                    self.begun.set()
        self.release.wait(30)
        super()._read()


class StopKeyTest(unittest.TestCase):
    def test_s_stops_a_long_screen_file(self):
        with open(ART, "rb") as f:
            art = f.read()
        picture = art * (4 * 1024 * 1024 // len(art)) + END
        with tempfile.TemporaryDirectory() as tmp:
            bbs_dir = bbs.make_bbs(os.path.join(tmp, "bbs"), "--name", "Jane Doe", "--remote", "38400")
            door_dir = bbs.door_dir(os.path.join(tmp, "door"))
            with open(os.path.join(door_dir, "belvano.ans"), "wb") as f:
                f.write(picture)
            door = HeldCaller(art[:200], door_dir, bbs_dir, ["-D"])
            try:
                self.assertTrue(door.begun.wait(30), "the picture never began")
                door.send(b"s", pause=0)
                door.release.set()
                door.wait_for(b"SKiP THiS!")
                data = door.data()
                self.assertNotIn(END, data)
                self.assertLess(len(data), len(picture) // 2)
            finally:
                door.close()


if __name__ == "__main__":
    unittest.main()
