"""Key input on the real Linux platform, the caller on a socket pair
(DOORLINK=socket:N), driven through tests/input/tool_keys, which sends
every key it reads back to the caller.

- A waiting door uses (almost) no CPU.
- A burst of 10,000 keys arrives whole and in order, with the remote
  cursor sequences turned into extended keys.
- The caller hanging up ends the door within a second, errorlevel 0.
- SIGTERM ends it the same way.
"""

import os
import signal
import socket
import subprocess
import time
import unittest

import bbs

TOOL = os.path.join(os.path.dirname(bbs.BIN), "tool_keys")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


class Door:
    def __init__(self):
        door_end, self.caller = socket.socketpair()
        env = dict(os.environ, DOORLINK="socket:%d" % door_end.fileno())
        self.proc = subprocess.Popen([TOOL], env=env, pass_fds=[door_end.fileno()],
                                     stdin=subprocess.DEVNULL)
        door_end.close()
        self.caller.settimeout(30)

    def receive(self, n):
        got = bytearray()
        while len(got) < n:
            chunk = self.caller.recv(65536)
            if not chunk:
                break
            got += chunk
        return bytes(got)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.caller.close()


@unittest.skipUnless(os.path.exists(TOOL), "tool_keys not built")
class InputLinkTest(unittest.TestCase):
    def setUp(self):
        self.door = Door()
        self.addCleanup(self.door.close)
        # The door is up once it answers a key.
        self.door.caller.sendall(b"!")
        self.assertEqual(self.door.receive(1), b"!")

    def test_waiting_uses_no_cpu(self):
        before = cpu_seconds(self.door.proc.pid)
        time.sleep(2.0)
        used = cpu_seconds(self.door.proc.pid) - before
        self.assertLess(used, 0.1, "%.2f s of CPU in 2 s of waiting" % used)

    def test_burst_of_keys_arrives_whole_and_in_order(self):
        keys = bytes(0x20 + i % 90 for i in range(9_990)) + b"\x1b[A\x1b[D\x03x"
        expected = keys[:9_990] + b"\x00\x48\x00\x4b\x00\x51x"
        self.door.caller.sendall(keys)
        self.assertEqual(self.door.receive(len(expected)), expected)

    def test_hang_up_ends_the_door_within_a_second(self):
        self.door.caller.shutdown(socket.SHUT_RDWR)
        start = time.monotonic()
        self.assertEqual(self.door.proc.wait(5), 0)
        self.assertLess(time.monotonic() - start, 1.0)

    def test_terminate_signal_ends_the_door(self):
        self.door.proc.send_signal(signal.SIGTERM)
        start = time.monotonic()
        self.assertEqual(self.door.proc.wait(5), 0)
        self.assertLess(time.monotonic() - start, 1.0)


if __name__ == "__main__":
    unittest.main()
