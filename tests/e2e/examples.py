"""The example doors, built out of tree on the installed kit, each run end
to end as a host runs a stdio door: DOOR32.SYS in the node's directory, the
caller on a pseudo-terminal. EXAMPLES_BIN names the directory that holds
each example's build directory (build-<name>/<name>)."""

import os
import pty
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
import hosts  # noqa: E402
from hosts import door32_text  # noqa: E402

BIN = os.environ.get("EXAMPLES_BIN", "")
DOWN = b"\x1b[B"


class StdioDoor:
    """An example door on a pty, started in the host's node directory."""

    def __init__(self, name, root, caller):
        node = os.path.join(root, "node1")
        os.makedirs(node, exist_ok=True)
        with open(os.path.join(node, "door32.sys"), "wb") as f:
            f.write(door32_text(caller, caller.split()[0], -1, node=1))
        files = os.path.join(root, "files")
        os.makedirs(files, exist_ok=True)
        prefix = name.upper()
        env = {k: v for k, v in os.environ.items() if k not in ("RA", "DOORLINK")}
        env.update({"DOORLINK": "stdio", prefix + "_DIR": files,
                    "BELVANO_MONITOR_DIR": os.path.join(root, "monitor"),
                    prefix + "_MONITOR_DIR": os.path.join(root, "monitor")})
        self.master, slave = pty.openpty()
        self.stderr = open(os.path.join(root, name + ".err"), "ab")
        self.proc = subprocess.Popen([os.path.join(BIN, "build-" + name, name), "1"], cwd=root,
                                     env=env, stdin=slave, stdout=slave, stderr=self.stderr,
                                     start_new_session=True)
        os.close(slave)
        self.received = bytearray()
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.reader = threading.Thread(target=self._read, args=(self.master, self.received),
                                       daemon=True)
        self.reader.start()

    _read = hosts.HostDoor._read
    data = bbs.Door.data
    wait_for = bbs.Door.wait_for

    def send(self, keys):
        os.write(self.master, keys)

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.stopping.set()
            self.reader.join(timeout=5)
            os.close(self.master)
            self.stderr.close()


class Examples(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def stored(self, name):
        with open(os.path.join(self.root, "files", name), "rb") as f:
            return f.read()

    def test_wall_keeps_each_callers_line_for_the_next(self):
        door = StdioDoor("wall", self.root, "Jane Wall")
        at = door.wait_for(b"Write on the wall?")
        door.send(b"y")
        # A backtick code typed by the caller is kept as typed, never acts.
        door.send(b"Hello `f4:wall\r")
        self.assertEqual(door.wait_exit(), 0)
        self.assertEqual(self.stored("WALL.DAT"), b"Jane Wall: Hello `f4:wall\n")
        nxt = StdioDoor("wall", self.root, "Joe Next")
        at = nxt.wait_for(b"Jane Wall: Hello `f4:wall")
        nxt.wait_for(b"Write on the wall?", at)
        nxt.send(b"n")
        self.assertEqual(nxt.wait_exit(), 0)
        self.assertEqual(self.stored("WALL.DAT"), b"Jane Wall: Hello `f4:wall\n")

    def test_poll_counts_one_vote_a_caller(self):
        for caller, keys in (("Ann Poll", DOWN), ("Bob Poll", DOWN + DOWN), ("Ann Poll", b"")):
            door = StdioDoor("poll", self.root, caller)
            door.wait_for(b"How do you call in?")
            door.wait_for(b"Something else")
            for key in ([DOWN] * (len(keys) // len(DOWN))):
                door.send(key)
                time.sleep(0.1)
            door.send(b"\r")
            door.wait_for(b"Press Enter.")
            door.send(b"\r")
            self.assertEqual(door.wait_exit(), 0)
        self.assertEqual(self.stored("POLL.DAT"), b"2\tBob Poll\n0\tAnn Poll\n")
        # The last caller saw the results: one vote each for Telnet and A modem.
        self.assertRegex(door.data(), rb"Telnet[^\r]*\xdb{20}")

    def test_bulletins_lists_shows_and_leaves(self):
        files = os.path.join(self.root, "files")
        os.makedirs(files)
        with open(os.path.join(files, "BULLETIN.LST"), "wb") as f:
            f.write(b"New files\nRules of the house\n")
        with open(os.path.join(files, "BULL2.ASC"), "wb") as f:
            f.write(b"Be kind to the sysop.\r\n")
        door = StdioDoor("bulletins", self.root, "Ann Reader")
        at = door.wait_for(b"Rules of the house")
        door.send(b"2")
        at = door.wait_for(b"Be kind to the sysop.", at)
        at = door.wait_for(b"Press Enter.", at)
        door.send(b"\r")
        at = door.wait_for(b"Quit", at)
        door.send(b"q")
        self.assertEqual(door.wait_exit(), 0)

    def test_a_door_with_no_callers_record_says_so_and_ends_with_1(self):
        program = os.path.join(BIN, "build-wall", "wall")
        env = {k: v for k, v in os.environ.items() if k not in ("RA", "DOORLINK")}
        for args, said in (([], b"Wall: no caller's record"),
                           (["--dropfile", "nowhere/door32.sys"], b"cannot find nowhere/door32.sys")):
            run = subprocess.run([program] + args, cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=30)
            self.assertEqual(run.returncode, 1)
            self.assertIn(said, run.stderr)


if __name__ == "__main__":
    unittest.main()
