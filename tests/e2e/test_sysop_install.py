"""The door as a sysop installs it: `cmake --install` into a prefix, the
screen file copied into a door directory named by BELVANO_DIR, a remote
caller on a UTF-8 terminal (BELVANO_UTF8=1) who sees the frames as UTF-8 and
types a request with accented letters, stored as CP437 in BELVANO_DIR."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402

BUILD = os.path.dirname(bbs.BIN)


class InstalledDoor(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def install(self):
        prefix = os.path.join(self.root, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                       capture_output=True, timeout=60)
        return prefix

    def test_install_layout_and_a_utf8_caller(self):
        prefix = self.install()
        for path in ["bin/belvano", "bin/belvano-sysop", "share/belvano/belvano.ans",
                     "share/man/man1/belvano.1", "share/man/man1/belvano-sysop.1"]:
            self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
        door_dir = os.path.join(self.root, "door")
        os.mkdir(door_dir)
        shutil.copy(os.path.join(prefix, "share/belvano/belvano.ans"), door_dir)
        bbs_dir = bbs.make_bbs(os.path.join(self.root, "bbs"), "--remote", "38400", "--name", "Zoe Caller")

        saved = dict(os.environ)
        os.environ.update(BELVANO_DIR=door_dir, BELVANO_UTF8="1")
        try:
            door = bbs.Door(os.path.join(prefix, "bin"), bbs_dir, ["-D"], speed=10)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        try:
            at = door.wait_for(b"SKiP THiS!")
            # The screen file's frame arrives as UTF-8 box drawing, and no
            # byte above 127 arrives on its own.
            text = door.data().decode("utf-8")
            self.assertIn("\u2554\u2550\u2550", text)
            door.send([bbs.LEFT] * 3 + [bbs.ENTER])
            at = door.wait_for(b"eNTER YoUR ReQUEST: ", at)
            door.send("Café Süd".encode("utf-8") + bbs.ENTER)
            at = door.wait_for(b"SKiP THiS!", at)
            self.assertIn("Café Süd", door.data()[at - 2000:].decode("utf-8", "replace"))
            door.send([bbs.RIGHT] * 3 + [bbs.ENTER])
            self.assertEqual(door.wait_exit(), 0)
        finally:
            door.close()
        with open(os.path.join(door_dir, "BELVANO.DAT"), "rb") as f:
            stored = f.read()
        self.assertEqual(len(stored), 555)
        self.assertEqual(stored[27:28 + 8], b"\x08Caf\x82 S\x81d")
        self.assertFalse(os.path.exists(os.path.join(prefix, "bin", "BELVANO.DAT")))
        # The tool finds the same board through BELVANO_DIR.
        out = subprocess.run([os.path.join(prefix, "bin", "belvano-sysop"), "list", "--json"],
                             env=dict(os.environ, BELVANO_DIR=door_dir), check=True,
                             capture_output=True, timeout=30)
        self.assertIn("Café Süd", out.stdout.decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
