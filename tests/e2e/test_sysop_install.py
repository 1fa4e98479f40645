"""The door as a sysop installs it: `cmake --install` into a prefix, the
screen file copied into a door directory named by BELVANO_DIR, a remote
caller on a UTF-8 terminal (BELVANO_UTF8=1) who sees the frames as UTF-8 and
types a request with accented letters, stored as CP437 in BELVANO_DIR."""

import json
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

    def start_door(self, prefix, bbs_dir, **env):
        """The installed door for the BBS's caller, with `env` added."""
        saved = dict(os.environ)
        os.environ.update(env)
        try:
            return bbs.Door(os.path.join(prefix, "bin"), bbs_dir, ["-D"], speed=10)
        finally:
            os.environ.clear()
            os.environ.update(saved)

    def test_install_layout_and_a_utf8_caller(self):
        prefix = self.install()
        for path in ["bin/belvano", "bin/belvano-sysop", "share/belvano/belvano.ans",
                     "share/man/man1/belvano.1", "share/man/man1/belvano-sysop.1"]:
            self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
        door_dir = os.path.join(self.root, "door")
        os.mkdir(door_dir)
        shutil.copy(os.path.join(prefix, "share/belvano/belvano.ans"), door_dir)
        bbs_dir = bbs.make_bbs(os.path.join(self.root, "bbs"), "--remote", "38400", "--name", "Zoe Caller")

        door = self.start_door(prefix, bbs_dir, BELVANO_DIR=door_dir, BELVANO_UTF8="1")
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

    def test_installed_door_keeps_its_log_backup_and_history_beside_its_board(self):
        """With a CONFIG.RA too short to name a log, the kit's default log
        goes to the door's directory, not to the shared bin/; the call's
        request is in the history, and so is the sysop's removal of it,
        which keeps the board as it was in BELVANO.BAK."""
        prefix = self.install()
        door_dir = os.path.join(self.root, "door")
        os.mkdir(door_dir)
        shutil.copy(os.path.join(prefix, "share/belvano/belvano.ans"), door_dir)
        bbs_dir = bbs.make_bbs(os.path.join(self.root, "bbs"), "--remote", "38400",
                               "--name", "Zoe Caller", "--node", "2")
        with open(os.path.join(bbs_dir, "CONFIG.RA"), "r+b") as f:
            f.truncate(2)  # the version word only
        # No language file either: the door logs that it uses its own texts.
        os.remove(os.path.join(bbs_dir, "ENGLISH.RAL"))
        door = self.start_door(prefix, bbs_dir, BELVANO_DIR=door_dir)
        try:
            at = door.wait_for(b"SKiP THiS!")
            door.send([bbs.LEFT] * 3 + [bbs.ENTER])
            at = door.wait_for(b"eNTER YoUR ReQUEST: ", at)
            door.send(b"Doom 2" + bbs.ENTER)
            at = door.wait_for(b"SKiP THiS!", at)
            door.send([bbs.RIGHT] * 3 + [bbs.ENTER])
            self.assertEqual(door.wait_exit(), 0)
        finally:
            door.close()
        with open(os.path.join(door_dir, "ZARU.LOG"), "rb") as f:
            self.assertIn(b"Unable to open any .RAL file", f.read())
        self.assertFalse(os.path.exists(os.path.join(prefix, "bin", "ZARU.LOG")))

        tool = os.path.join(prefix, "bin", "belvano-sysop")
        env = dict(os.environ, BELVANO_DIR=door_dir)
        out = subprocess.run([tool, "remove", "1"], env=env, check=True, capture_output=True,
                             timeout=30).stdout.decode()
        self.assertIn("removed request 1 (by Zoe Caller: Doom 2)", out)
        with open(os.path.join(door_dir, "BELVANO.BAK"), "rb") as f:
            self.assertEqual(f.read()[:8], b"\x0aZoe Cal")
        out = subprocess.run([tool, "history", "--json"], env=env, check=True, capture_output=True,
                             timeout=30).stdout.decode()
        entries = json.loads(out)["entries"]
        self.assertEqual([(e["by"], e["action"], e["name"], e["text"]) for e in entries],
                         [("node 2", "add", "Zoe Caller", "Doom 2"),
                          (entries[1]["by"], "remove", "Zoe Caller", "Doom 2")])
        self.assertTrue(entries[1]["by"].startswith("belvano-sysop "), entries[1])
        for e in entries:
            self.assertRegex(e["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")


if __name__ == "__main__":
    unittest.main()
