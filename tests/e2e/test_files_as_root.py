"""The sysop tool run as root beside doors that run as the BBS's user (here
nobody): every file it makes keeps the doors' owner, group and mode, so the
next caller still saves; and root's monitor attaches to that user's doors.
Skipped unless run as root."""

import os
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reliability"))
import bbs  # noqa: E402
import caller  # noqa: E402
from test_monitor_session import Monitor, DETACH  # noqa: E402

from bbs import NOBODY, as_nobody, give_to_nobody  # noqa: E402


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class ToolAsRoot(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        os.chmod(root, 0o755)
        self.bbs = bbs.make_bbs(os.path.join(root, "bbs"), "--remote", "38400", "--node", "41")
        self.door = bbs.door_dir(os.path.join(root, "door"))
        give_to_nobody(root)
        os.chmod(self.door, 0o750)
        self.dat = os.path.join(self.door, "BELVANO.DAT")
        self.calls = []

    def tearDown(self):
        for c in self.calls:
            c.hang_up()
            c.finish(timeout=10)
            c.stderr()
        self.tmp.cleanup()

    def call(self, env=None):
        """The door for node 41's caller, run as nobody; a Caller."""
        door_end, caller_end = socket.socketpair()
        environment = dict(os.environ, RA=self.bbs, DOORLINK="socket:%d" % door_end.fileno())
        for name in ("BELVANO_DIR", "BELVANO_MONITOR_DIR", "TERM"):
            environment.pop(name, None)
        environment.update(env or {})
        errors = tempfile.TemporaryFile()
        proc = subprocess.Popen([os.path.join(self.door, "belvano"), "-D"], cwd=self.bbs, env=environment,
                                pass_fds=[door_end.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=errors,
                                preexec_fn=as_nobody, start_new_session=True)
        door_end.close()
        c = caller.Caller(proc, caller_end, errors)
        self.calls.append(c)
        return c

    def sysop(self, *args):
        return subprocess.run([bbs.SYSOP] + list(args), capture_output=True, text=True, timeout=30)

    def assert_owned_like_the_door(self, what):
        for name in ("BELVANO.DAT", "BELVANO.LCK", "BELVANO.BAK", "BELVANO.HIS"):
            path = os.path.join(self.door, name)
            if not os.path.lexists(path):
                continue
            st = os.lstat(path)
            self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (NOBODY, NOBODY, 0o640),
                             "%s after %s" % (name, what))
        self.assertFalse(os.path.lexists(os.path.join(self.door, "BELVANO.NEW")), what)

    def test_tool_keeps_the_doors_owner_and_the_door_still_saves(self):
        # No board and no lock yet: both take the directory's owner (its
        # mode without the search bits).
        result = self.sysop("remove", "1", self.door)
        self.assertIn("no such row", result.stderr)
        self.assert_owned_like_the_door("remove on no board")
        seed = [("Seed %d" % k, "stored request %d" % k, []) for k in (1, 2, 3)]
        with open(self.dat, "wb") as f:
            f.write(caller.board_bytes(seed) + b"cut")
        for args in (["repair"], ["remove", "1"], ["clear"]):
            result = self.sysop(*(args + [self.door]))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assert_owned_like_the_door(args[0])
        c = self.call()
        c.wait_for(caller.MENU)
        c.add_request("after the sysop")
        c.leave(4)
        self.assertEqual(c.finish(), 0, c.stderr())
        self.assertEqual(caller.read_board(self.dat), [("Test Caller", "after the sysop", [])])
        self.assert_owned_like_the_door("the door's save")

    def test_tool_refuses_what_it_cannot_own_like_the_board(self):
        # The tool run by another user cannot give its files the board's
        # owner: it changes nothing rather than leave a file the door
        # cannot use.
        give = os.path.join(self.tmp.name, "shared")
        os.mkdir(give)
        os.chmod(give, 0o777)
        board = os.path.join(give, "BELVANO.DAT")
        stored = caller.board_bytes([("Seed", "stored", [])])
        with open(board, "wb") as f:
            f.write(stored)
        os.chmod(board, 0o666)
        result = subprocess.run([bbs.SYSOP, "clear", give], capture_output=True, text=True, timeout=30,
                                preexec_fn=as_nobody)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "belvano-sysop: clear: cannot give %s/BELVANO.LCK the owner of %s/: "
                         "Operation not permitted\n" % (give, give))
        self.assertEqual(sorted(os.listdir(give)), ["BELVANO.DAT"])
        with open(board, "rb") as f:
            self.assertEqual(f.read(), stored)

    def test_root_monitor_attaches_to_the_users_door(self):
        private = os.path.join(self.tmp.name, "monitor")
        os.mkdir(private, 0o700)
        os.chown(private, NOBODY, NOBODY)
        # Named by BELVANO_MONITOR_DIR, and found in /tmp/belvano-65534.
        for env in ({"BELVANO_MONITOR_DIR": private}, {}):
            with self.subTest(env=env):
                c = self.call(env)
                c.wait_for(caller.MENU)
                m = Monitor(41, dict(os.environ, TERM="xterm", **env), self.door)
                try:
                    m.wait_rows(lambda rows: any("SKiP THiS!" in r for r in rows), "the board")
                    m.send(DETACH)
                    self.assertEqual(m.wait_exit(), 0, m.text())
                    self.assertIn("Detached from node 41", m.text())
                finally:
                    m.close()
                c.hang_up()
                self.assertEqual(c.finish(), 0)


if __name__ == "__main__":
    unittest.main()
