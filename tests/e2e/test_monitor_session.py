"""The node monitor end to end: a remote caller on a socket, the door with no
terminal of its own; the sysop attaches `belvano-sysop monitor 1 DIR` in a pty
(rebuilt by pyte) and sees the caller's screen; Ctrl-] detaches and leaves
the call running; a second attach takes F2 (status page 2) and Alt-Q, which
ends the call with errorlevel 0."""

import fcntl
import glob
import os
import pty
import select
import stat
import struct
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
from bbs import pyte  # noqa: E402

ROWS, COLS = 26, 80
F2, ALT_Q, DETACH = b"\x1bOQ", b"\x1bq", b"\x1d"
# The menu line's last bytes with the bar on ReAD RePLYs!.
MENU_READY_ON_READ = b"SKiP THiS!\x1b[1;30m]\x1b[0m\x1b[44m"


class Monitor:
    """`belvano-sysop monitor NODE SYSTEM` in a pty of 26 x 80, its screen in
    pyte. Without a node, or without a system, the tool is given none."""

    def __init__(self, node, env, system=None):
        self.screen = pyte.Screen(COLS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.lock = threading.Lock()
        self.output = bytearray()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
            args = [str(node)] if node else []
            os.execve(bbs.SYSOP, ["belvano-sysop", "monitor"] + args + ([system] if system else []), env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.status = None

    def _read(self):
        while True:
            try:
                r, _, _ = select.select([self.fd], [], [], 0.1)
                if not r:
                    continue
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.output.extend(chunk)
                self.stream.feed(chunk)

    def rows(self):
        with self.lock:
            return list(self.screen.display)

    def text(self):
        with self.lock:
            return bytes(self.output).decode("utf-8", "replace")

    def send(self, keys):
        os.write(self.fd, keys)

    def wait_rows(self, predicate, what, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            rows = self.rows()
            if predicate(rows):
                return rows
            time.sleep(0.05)
        raise AssertionError("monitor never showed %s; it shows:\n%s" % (what, "\n".join(self.rows())))

    def wait_exit(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.reader.join(5)  # the last output: it ends at the pty's end
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
            time.sleep(0.05)
        os.kill(self.pid, 9)
        raise AssertionError("the monitor did not end")

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)


class MonitorFixture(unittest.TestCase):
    """A remote caller's door offering its screen in a monitor directory of
    this test alone (so that doors of other tests running at the same time
    are not seen), and the monitors attached to it."""

    caller_name = "Mona Caller"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.monitor_dir = os.path.join(root, "monitor")
        self.door, self.door_dir = bbs.remote_door(root, self.caller_name, speed=10)
        self.env = dict(os.environ, BELVANO_MONITOR_DIR=self.monitor_dir, TERM="xterm")
        self.monitors = []

    def tearDown(self):
        for m in self.monitors:
            m.close()
        self.door.close()
        self.tmp.cleanup()

    def attach(self):
        m = Monitor(1, self.env, self.door_dir)
        self.monitors.append(m)
        return m


class MonitorSession(MonitorFixture):
    def test_sysop_watches_detaches_and_ends_the_call(self):
        door = self.door
        door.wait_for(bbs.ANSI_MENU_READY)
        [sock] = glob.glob(os.path.join(self.monitor_dir, "node1-*.sock"))
        self.assertTrue(stat.S_ISSOCK(os.stat(sock).st_mode))
        self.assertEqual(stat.S_IMODE(os.stat(sock).st_mode) & 0o077, 0, "the socket is open to others")

        # 1. The sysop sees what the caller sees, and the hint below it.
        caller = bbs.screen(door.data())
        first = self.attach()
        rows = first.wait_rows(lambda r: r[:25] == caller, "the caller's screen")
        self.assertIn("Ctrl-] detaches", rows[25])
        self.assertIn(" Node 1 of %s" % os.path.realpath(self.door_dir), rows[25])
        self.assertIn("SKiP THiS!", "".join(rows))

        # 2. The caller moves the bar: the monitor follows live.
        mark = door.mark()
        door.send(bbs.LEFT)
        door.wait_for(MENU_READY_ON_READ, door.wait_for(b"ReAD RePLYs", mark))
        caller = bbs.screen(door.data())
        first.wait_rows(lambda r: r[:25] == caller, "the moved bar")

        # 3. Ctrl-] detaches; the call goes on.
        first.send(DETACH)
        self.assertEqual(first.wait_exit(), 0)
        self.assertIn("Detached from node 1; the call goes on.", first.text())
        # The caller moves the bar back, and the door answers.
        mark = door.mark()
        door.send(bbs.RIGHT)
        door.wait_for(bbs.ANSI_MENU_READY, mark)
        self.assertIsNone(door.proc.poll(), "detaching ended the call")
        caller = bbs.screen(door.data())

        # 4. Attached again: F2 shows status page 2 on the sysop's rows 24-25
        # (the caller's screen does not get it), Alt-Q ends the call.
        second = self.attach()
        second.wait_rows(lambda r: r[:25] == caller, "the screen on a second attach")
        mark = door.mark()
        second.send(F2)
        rows = second.wait_rows(lambda r: "Times Called" in r[24], "status page 2")
        self.assertIn("Data #:", rows[23])
        self.assertNotIn(b"Times Called", door.data()[mark:])
        second.send(ALT_Q)
        self.assertEqual(door.wait_exit(), 0)
        self.assertEqual(second.wait_exit(), 0)
        self.assertIn("The door on node 1 has ended.", second.text())
        self.assertFalse(os.path.exists(sock), "the socket outlived the door")


if __name__ == "__main__":
    unittest.main()
