"""BELVANO_UTF8=auto: the door asks the caller's terminal at start whether it
draws UTF-8, and speaks its answer both ways. The caller here is a terminal
emulator nobody here wrote (pyte), fed the door's bytes as a UTF-8 terminal
or a CP437 one decodes them, answering the cursor position report itself.
The whole session: a request typed with an accented letter, the board left;
both callers see the same screen, and both store the letter as CP437.

The door's clock runs at its own pace: the wait for the answer is real
time, and a terminal's answer must beat it as it would on a real line."""

import codecs
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
from bbs import pyte  # noqa: E402

REQUEST = "Café au lait"


class TerminalCaller(bbs.Door):
    """The door's caller on a terminal: every byte the door sends is decoded
    in `charset` and drawn by pyte, which answers what the door asks of it
    at once, as a terminal does."""

    def __init__(self, charset, *args, **kwargs):
        self.charset = charset
        self.decoder = codecs.getincrementaldecoder(charset)()
        self.screen = pyte.Screen(80, 25)
        self.screen.write_process_input = self._answer
        self.stream = pyte.Stream(self.screen)
        super().__init__(*args, **kwargs)

    def _answer(self, text):
        self.caller.sendall(text.encode(self.charset))

    def took(self, chunk):
        text = self.decoder.decode(chunk)
        if self.charset == "cp437":
            # A BBS terminal draws the chooser's triangles as glyphs.
            text = text.replace("\x1e", "\u25b2").replace("\x1f", "\u25bc")
        self.stream.feed(text)

    def rows(self):
        with self.lock:
            return list(self.screen.display)

    def type(self, text):
        self.send(text.encode(self.charset))


class CharsetQuestion(unittest.TestCase):
    def session(self, charset):
        """The session for a caller whose terminal speaks `charset`; returns
        the caller's final screen, the bytes the door sent and BELVANO.DAT."""
        with tempfile.TemporaryDirectory() as root:
            bbs_dir = bbs.make_bbs(os.path.join(root, "bbs"), "--name", "Jane Doe",
                                   "--remote", "38400", "--ansi")
            door_dir = bbs.door_dir(os.path.join(root, "door"))
            door = TerminalCaller(charset, door_dir, bbs_dir, ["-D"], env={"BELVANO_UTF8": "auto"})
            try:
                at = door.wait_for(b"SKiP THiS!")
                door.send([bbs.LEFT] * 3 + [bbs.ENTER])
                at = door.wait_for(b"eNTER YoUR ReQUEST: ", at)
                door.type(REQUEST)
                door.send(bbs.ENTER)
                at = door.wait_for(b"SKiP THiS!", at)
                # The bar stayed on "ReQUEST A FiLe": three to the right leaves.
                door.send([bbs.RIGHT] * 3 + [bbs.ENTER])
                self.assertEqual(door.wait_exit(), 0)
            finally:
                door.close()
            with open(os.path.join(door_dir, "BELVANO.DAT"), "rb") as f:
                stored = f.read()
            return door.rows(), door.data(), stored

    def test_utf8_and_cp437_terminals(self):
        utf8_rows, utf8_sent, utf8_stored = self.session("utf-8")
        cp437_rows, cp437_sent, cp437_stored = self.session("cp437")
        # Each was asked, from the start of a line that is cleared afterwards.
        question = b"\r\xc3\xa9\x1b[6n"
        for sent in (utf8_sent, cp437_sent):
            self.assertIn(question, sent)
            self.assertIn(b"\r\x1b[K", sent[sent.index(question):])
        # The UTF-8 caller got the board's frames as UTF-8, the other as CP437.
        self.assertIn("═".encode(), utf8_sent)
        self.assertNotIn("═".encode(), cp437_sent)
        self.assertIn(b"\xcd", cp437_sent)
        # The same screen on both, the accented letter drawn on both.
        self.assertEqual(utf8_rows, cp437_rows)
        self.assertEqual(bbs.cell_text(utf8_rows, 8, 35, 34 + len(REQUEST)), REQUEST)
        self.assertIn("═", "".join(utf8_rows))
        # Both stored the letter as CP437 (82h), the same board.
        self.assertIn(b"Caf\x82 au lait", utf8_stored)
        self.assertEqual(utf8_stored, cp437_stored)


if __name__ == "__main__":
    unittest.main()
