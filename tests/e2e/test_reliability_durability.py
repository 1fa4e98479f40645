"""The files the door hands on reach the disk before they count as written.

A caller adds a request and leaves, with the door traced by strace: each
new board file (the request's save and the end's) must be flushed to disk
(fsync) before it is renamed over
BELVANO.DAT, and EXITINFO.BBS, which the BBS reads as soon as the door has
ended, must be flushed before it is closed; otherwise a power cut right
after the door ends can leave the BBS an empty or half-written record."""

import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reliability"))
import caller  # noqa: E402
from bbs import BIN  # noqa: E402

SYSOP = os.environ.get("BELVANO_SYSOP", os.path.join(os.path.dirname(BIN), "belvano-sysop"))

CALL = re.compile(r'^(\d+) +(\w+)\((.*)\) += (-?\d+)')


def writes_flushed(log):
    """For every file written to: (path, flushed after the last write and
    before close); and the renames as (from, to, source flushed)."""
    open_fds = {}  # (pid, fd) -> [path, flushed, written]
    closed, renames = [], []
    for line in log.splitlines():
        m = CALL.match(line)
        if not m:
            continue
        pid, name, args, result = m.group(1), m.group(2), m.group(3), int(m.group(4))
        if name == "openat" and result >= 0 and ("O_WRONLY" in args or "O_RDWR" in args):
            path = re.search(r'"([^"]*)"', args).group(1)
            open_fds[(pid, result)] = [path, False, False]
        elif name in ("write", "pwrite64", "writev") and result > 0:
            entry = open_fds.get((pid, int(args.split(",")[0])))
            if entry:
                entry[1], entry[2] = False, True
        elif name in ("fsync", "fdatasync") and result == 0:
            entry = open_fds.get((pid, int(args.split(",")[0])))
            if entry:
                entry[1] = True
        elif name == "close":
            entry = open_fds.pop((pid, int(args)), None)
            if entry and entry[2]:
                closed.append((entry[0], entry[1]))
        elif name.startswith("rename") and result == 0:
            paths = re.findall(r'"([^"]*)"', args)
            flushed = any(p == paths[0] and f for p, f in closed)
            renames.append((paths[0], paths[1], flushed))
    return closed, renames


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class FlushedBeforeHandedOn(unittest.TestCase):
    def test_board_and_record_reach_the_disk(self):
        with tempfile.TemporaryDirectory() as root:
            bbs = caller.Bbs(root, BIN, SYSOP, 1)
            trace = os.path.join(root, "trace")
            c = bbs.start(1, env={"ASAN_OPTIONS": "detect_leaks=0"},
                          prefix=("strace", "-f", "-qq", "-o", trace,
                                  "-e", "trace=openat,write,pwrite64,writev,fsync,fdatasync,close,rename,renameat,renameat2"))
            c.wait_for(caller.MENU, timeout=60)
            c.add_request("flushed to disk")
            c.leave(4)
            self.assertEqual(c.finish(timeout=60), 0, c.stderr())
            with open(trace) as f:
                closed, renames = writes_flushed(f.read())
        # Two saves: the request's, at once, and the normal end's.
        board = [r for r in renames if r[1].endswith("/BELVANO.DAT")]
        self.assertEqual(len(board), 2, renames)
        self.assertTrue(all(r[2] for r in board),
                        "a new board was renamed over BELVANO.DAT before it was flushed")
        record = [flushed for path, flushed in closed if path.endswith("EXITINFO.BBS")]
        self.assertTrue(record, "EXITINFO.BBS was never written back: %r" % closed)
        self.assertTrue(all(record), "EXITINFO.BBS was closed without a flush to disk")


if __name__ == "__main__":
    unittest.main()
