"""What a key costs the real program in system calls: the door under strace,
a caller on a socket pair typing into the request form and waiting for each
echo, the node's monitor offered but not attached. Each key should cost the
wake-up, the read of the key and the send of its echo, and little more: a
key poll with nothing to do makes no system call (no read that finds
nothing, no look at the signal pipe or the monitor)."""

import collections
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import bbs

KEYS = 40
# Wake-up, read, echo, and now and then a look at the send queue: about 4
# on a quiet machine. On a loaded one more milliseconds pass between the
# looks, each a poll of its own; the poll that asked every time made 30.
MOST_PER_KEY = 8


@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class KeyPollCost(unittest.TestCase):
    def test_system_calls_per_key_in_the_request_form(self):
        tmp = tempfile.mkdtemp(prefix="belvano-cost-")
        proc = None
        try:
            bbs_dir = bbs.make_bbs(os.path.join(tmp, "bbs"), "--name", "Jane Doe",
                                   "--remote", "38400", "--ansi")
            door = bbs.door_dir(os.path.join(tmp, "door"))
            monitor = os.path.join(tmp, "monitor")
            os.mkdir(monitor, 0o700)
            door_end, caller = socket.socketpair()
            env = dict(os.environ, RA=bbs_dir, DOORLINK="socket:%d" % door_end.fileno(),
                       BELVANO_MONITOR_DIR=monitor)
            trace = os.path.join(tmp, "trace")
            proc = subprocess.Popen(["strace", "-f", "-qq", "-o", trace,
                                     os.path.join(door, "belvano"), "-D"],
                                    cwd=bbs_dir, env=env, pass_fds=[door_end.fileno()],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            door_end.close()
            bbs.recv_until(caller, b"SKiP THiS!")
            bbs.recv_quiet(caller, 0.5)
            for k in [bbs.LEFT] * 3 + [bbs.ENTER]:
                caller.sendall(k)
                time.sleep(0.1)
            self.assertIn(b"eNTER YoUR ReQUEST", bbs.recv_quiet(caller, 0.5))
            with open(trace) as f:
                before = sum(1 for _ in f)
            caller.settimeout(5)
            for i in range(KEYS):
                caller.sendall(bytes([ord("a") + i % 26]))
                self.assertTrue(caller.recv(65536), "no echo")
                time.sleep(0.02)
            time.sleep(0.2)
            with open(trace) as f:
                calls = [re.sub(r"^\d+\s+", "", line).split("(")[0] for line in f][before:]
            count = collections.Counter(calls)
            per_key = len(calls) / KEYS
            print("%.1f system calls per key: %s" % (per_key, dict(count.most_common())))
            self.assertLessEqual(per_key, MOST_PER_KEY, dict(count))
            self.assertLessEqual(count["recvfrom"], KEYS, "reads that found nothing")
            self.assertEqual(count["read"], 0, "the signal pipe read without a signal")
            self.assertEqual(count["epoll_wait"], 0, "the monitor asked while nothing came")
        finally:
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
