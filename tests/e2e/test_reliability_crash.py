"""A save killed at any moment loses nothing that was saved before it.

tests/reliability/tool_save_loop loads BELVANO.DAT, adds one request or
reply and saves, round after round, printing each round's number first. It
is killed with SIGKILL at random moments, 100 times; after every kill the
file must be whole records that load, and equal to the board before the
round that was under way or after it, byte for byte. The next run goes on
from whatever the kill left, so a stale new file or lock from a killed save
must not get in the way either."""

import os
import random
import signal
import subprocess
import tempfile
import time
import unittest

import bbs

BIN_DIR = os.path.dirname(bbs.BIN)
TOOL = os.path.join(BIN_DIR, "tool_save_loop")
SYSOP = os.environ.get("BELVANO_SYSOP", os.path.join(BIN_DIR, "belvano-sysop"))
RUNS = int(os.environ.get("BELVANO_CRASH_RUNS", "100"))
RECORD = 555


def short_string(text, cap):
    data = text.encode("cp437")[:cap]
    return bytes([len(data)]) + data + bytes(cap - len(data))


def board_after(rounds):
    """The board the tool has saved after rounds 0..rounds-1, as rows of
    (name, request, replies): the same queue rules, written independently."""
    rows = []
    for g in range(rounds):
        tail = "." * (g % 20)
        if g % 3 == 0 or not rows:
            if len(rows) == 11:
                rows.pop(0)
            rows.append(("Caller %d" % (g % 5), "request %d%s" % (g, tail), []))
        else:
            replies = rows[-1][2]
            if len(replies) == 11:
                replies.pop(0)
            replies.append("reply %d%s" % (g, tail))
    return rows


def file_bytes(rows):
    out = b""
    for name, request, replies in rows:
        out += short_string(name, 26) + short_string(request, 43)
        out += b"".join(short_string(r, 43) for r in replies) + bytes(44 * (11 - len(replies)))
    return out


class KilledSaves(unittest.TestCase):
    def test_kill_at_random_moments(self):
        rng = random.Random(int(os.environ.get("BELVANO_SEED", str(int(time.time())))))
        expected = {}  # rounds done -> bytes, filled as needed

        def state(rounds):
            if rounds not in expected:
                expected[rounds] = file_bytes(board_after(rounds))
            return expected[rounds]

        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "BELVANO.DAT")
            done = 0  # rounds the file holds
            kills_mid_run = 0
            for run in range(RUNS):
                proc = subprocess.Popen([TOOL, work, str(done), "1000000"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(rng.uniform(0.0, 0.08))
                proc.send_signal(signal.SIGKILL)
                out, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, -signal.SIGKILL, err.decode(errors="replace"))
                started = [int(line) for line in out.decode().split("\n")[:-1]]
                if started:
                    kills_mid_run += 1
                    last = started[-1]
                    candidates = (last, last + 1)  # before or after the round under way
                else:
                    candidates = (done,)
                with open(path, "rb") if os.path.exists(path) else open(os.devnull, "rb") as f:
                    now = f.read()
                self.assertEqual(len(now) % RECORD, 0, "run %d left a short record" % run)
                matches = [c for c in candidates if state(c) == now]
                self.assertTrue(matches, "run %d: the board is neither the old nor the new one "
                                "(rounds %r, %d bytes)" % (run, candidates, len(now)))
                done = matches[-1]
            self.assertGreater(kills_mid_run, RUNS // 4, "too few kills landed inside the loop")
            self.assertGreater(done, 0)
            # The sysop tool reads what the last kill left.
            listing = subprocess.run([SYSOP, "list", "--json", path], capture_output=True, timeout=30)
            self.assertEqual(listing.returncode, 0, listing.stderr)
            self.assertEqual(listing.stderr, b"")


if __name__ == "__main__":
    unittest.main()
