"""Faults before the door starts, on the built program: each ends with its
errorlevel and one line on standard error that names the file, what was
done and why. And the door started with descriptors 0-2 closed keeps its
board file whole."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reliability"))
import bbs  # noqa: E402
import caller  # noqa: E402

from bbs import as_nobody, give_to_nobody  # noqa: E402


class StartFaults(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        os.chmod(self.root, 0o755)  # a door run as nobody must reach its files
        self.bbs = bbs.make_bbs(os.path.join(self.root, "bbs"), "--remote", "38400")
        self.door = bbs.door_dir(os.path.join(self.root, "door"))

    def tearDown(self):
        self.tmp.cleanup()

    def start(self, board_dir, user=None, timeout=20):
        """Runs the door with its board in `board_dir`; (status, stderr)."""
        door_end, caller_end = socket.socketpair()
        env = dict(os.environ, RA=self.bbs, BELVANO_DIR=board_dir, DOORLINK="socket:%d" % door_end.fileno())
        proc = subprocess.run([os.path.join(self.door, "belvano"), "-D"], cwd=self.bbs, env=env,
                              pass_fds=[door_end.fileno()], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout,
                              preexec_fn=user)
        door_end.close()
        caller_end.close()
        return proc.returncode, proc.stderr.decode(errors="replace")

    def test_each_fault_says_which_file_and_why(self):
        board = os.path.join(self.root, "board")
        dat = os.path.join(board, "BELVANO.DAT")

        def typo():
            return os.path.join(self.root, "boadr")

        def unwritable():
            os.mkdir(board, 0o555)
            return board

        def read_only_holding(*names):
            os.mkdir(board)
            for name in names:
                with open(os.path.join(board, name), "wb"):
                    pass
            if os.geteuid() == 0:
                give_to_nobody(board)  # the files are the door's user's own
            os.chmod(board, 0o555)
            return board

        def directory():
            os.makedirs(dat)
            return board

        def dangling():
            os.mkdir(board)
            os.symlink(os.path.join(self.root, "made-by-door"), dat)
            return board

        def fifo():
            os.mkdir(board)
            os.mkfifo(dat)
            return board

        exitinfo = os.path.join(self.bbs, "EXITINFO.BBS")

        def short_exitinfo():
            with open(exitinfo, "r+b") as f:
                f.truncate(1000)
            os.mkdir(board)
            return board

        # Root writes into a read-only directory all the same: that case
        # runs as nobody, whose files these then are.
        user = as_nobody if os.geteuid() == 0 else None
        cases = [
            ("BELVANO_DIR typo", typo, None, 103,
             "Runtime error 103: cannot create %s/boadr/BELVANO.DAT: No such file or directory" % self.root),
            ("unwritable directory", unwritable, user, 103,
             "Runtime error 103: cannot create %s: Permission denied" % dat),
            # No save could be made there: said before the caller types.
            ("read-only directory holding the board", lambda: read_only_holding("BELVANO.DAT"), user, 5,
             "Runtime error 5: cannot create %s/BELVANO.LCK: Permission denied" % board),
            ("read-only directory holding the board and its lock", lambda: read_only_holding("BELVANO.DAT", "BELVANO.LCK"),
             user, 5,
             "Runtime error 5: cannot create %s/BELVANO.NEW: Permission denied" % board),
            ("BELVANO.DAT a directory", directory, None, 103,
             "Runtime error 103: cannot open %s: Is a directory" % dat),
            ("BELVANO.DAT a dangling link", dangling, None, 103,
             "Runtime error 103: cannot open %s: a symbolic link, which is not followed" % dat),
            ("BELVANO.DAT a FIFO", fifo, None, 103,
             "Runtime error 103: cannot open %s: not a regular file" % dat),
            ("EXITINFO.BBS cut short", short_exitinfo, None, 100,
             "Runtime error 100: cannot read %s: the record is cut short (1000 of 2363 bytes); "
             "for a host that writes DOOR32.SYS, name it with --dropfile" % exitinfo),
        ]
        with open(exitinfo, "rb") as f:
            record = f.read()
        for name, plant, run_as, errorlevel, line in cases:
            with self.subTest(name):
                if os.path.exists(board):
                    os.chmod(board, 0o755)
                shutil.rmtree(board, ignore_errors=True)
                with open(exitinfo, "wb") as f:
                    f.write(record)
                if run_as:
                    for path in (self.bbs, self.door):
                        give_to_nobody(path)
                status, errors = self.start(plant(), run_as)
                self.assertEqual(status, errorlevel, errors)
                self.assertEqual(errors.splitlines(), [line])
        self.assertFalse(os.path.lexists(os.path.join(self.root, "made-by-door")))

    def test_a_save_that_fails_is_said_and_tried_again_at_the_next_change(self):
        dat = os.path.join(self.door, "BELVANO.DAT")
        seed = [("Seed", "stored request", [])]
        with open(dat, "wb") as f:
            f.write(caller.board_bytes(seed))
        user = None
        if os.geteuid() == 0:  # root would write there all the same
            user = as_nobody
            for path in (self.bbs, self.door):
                give_to_nobody(path)
        monitor = os.path.join(self.root, "monitor")
        os.mkdir(monitor, 0o700)
        if user:
            give_to_nobody(monitor)
        door_end, caller_end = socket.socketpair()
        env = dict(os.environ, RA=self.bbs, DOORLINK="socket:%d" % door_end.fileno(),
                   BELVANO_MONITOR_DIR=monitor)
        env.pop("BELVANO_DIR", None)
        errors = tempfile.TemporaryFile()
        proc = subprocess.Popen([os.path.join(self.door, "belvano"), "-D"], cwd=self.bbs, env=env,
                                pass_fds=[door_end.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=errors, preexec_fn=user)
        door_end.close()
        c = caller.Caller(proc, caller_end, errors)
        c.wait_for(caller.MENU)
        # The directory turns read-only after the start: the new file
        # cannot be made, the stored file stays, the door goes on.
        os.chmod(self.door, 0o555)
        message = "BELVANO.DAT: the board cannot be written; the stored file is left as it was."
        try:
            c.send(caller.LEFT, caller.LEFT, caller.LEFT, caller.ENTER)
            c.wait_for(caller.REQUEST_PROMPT)
            c.send(b"first, not saved yet", caller.ENTER)
            c.wait_for(message.encode())
            # On the menu's row, inside the frame's borders, which stay.
            rows = bbs.screen(bytes(c.received[:c.mark]))
            self.assertEqual(rows[21], "\u2551" + message.ljust(78) + "\u2551")
            self.assertEqual(caller.read_board(dat), seed)
            c.wait_for(caller.MENU)
        finally:
            os.chmod(self.door, 0o755)
        # The next change saves both; the end saves neither again. The bar
        # is still on ReQUEST A FiLe.
        c.send(caller.ENTER)
        c.wait_for(caller.REQUEST_PROMPT)
        c.send(b"second", caller.ENTER)
        c.wait_for(caller.MENU)
        both = seed + [("Test Caller", "first, not saved yet", []), ("Test Caller", "second", [])]
        self.assertEqual(caller.read_board(dat), both)
        c.leave(4)
        status = c.finish()
        stderr = c.stderr()
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr.splitlines(),
                         ["cannot create %s/BELVANO.NEW: Permission denied" % self.door], stderr)
        self.assertEqual(caller.read_board(dat), both)

    def test_closed_standard_descriptors_leave_the_board_whole(self):
        # No language file: the door's warning about it goes to standard
        # error, which must not be the board file.
        for name in ("LANGUAGE.RA", "ENGLISH.RAL"):
            os.remove(os.path.join(self.bbs, name))
        dat = os.path.join(self.door, "BELVANO.DAT")
        seed = [("Seed", "stored request", ["a reply"])]
        with open(dat, "wb") as f:
            f.write(caller.board_bytes(seed))

        def closed():
            for fd in (0, 1, 2):
                os.close(fd)

        def call(then):
            door_end, caller_end = socket.socketpair()
            env = dict(os.environ, RA=self.bbs, DOORLINK="socket:%d" % door_end.fileno())
            env.pop("BELVANO_DIR", None)
            proc = subprocess.Popen([os.path.join(self.door, "belvano"), "-D"], cwd=self.bbs, env=env,
                                    pass_fds=[door_end.fileno()], preexec_fn=closed)
            door_end.close()
            c = caller.Caller(proc, caller_end, tempfile.TemporaryFile())
            c.wait_for(caller.MENU)
            then(c)
            self.assertEqual(c.finish(), 0)
            c.stderr()  # closes it

        # A caller who hangs up saves nothing: the file is as it was.
        call(lambda c: c.hang_up())
        self.assertEqual(caller.read_board(dat), seed)

        def add_and_leave(c):
            c.add_request("asked with 0-2 closed")
            c.leave(4)

        call(add_and_leave)
        self.assertEqual(caller.read_board(dat), seed + [("Test Caller", "asked with 0-2 closed", [])])
        check = subprocess.run([bbs.SYSOP, "check", dat], capture_output=True, timeout=30)
        self.assertEqual(check.returncode, 0, check.stdout)


if __name__ == "__main__":
    unittest.main()
