"""The node monitor on a machine with two systems of one user, each with a
caller on node 1: each door is watched through its own socket, the monitor
pointed at a system (its directory, or BELVANO_DIR) shows that system's
caller, names it, and Alt-Q there ends only that caller; without a node
the tool lists the system's nodes when there are several; a socket that
answers for another system is left at once; a door that found its node's
socket held offers it once the other door has gone; a script flooding the
monitor with keys leaves the door's memory flat and the caller answered."""

import glob
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
from test_input_telnet_flood import status_kb  # noqa: E402
from test_monitor_session import Monitor  # noqa: E402

F1, ALT_Q = b"\x1bOP", b"\x1bq"


def fnv_tag(system):
    """The system's part of a socket name, as door and tool make it."""
    h = 14695981039346656037
    for b in system.encode():
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


class MonitorSystems(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.monitor_dir = os.path.join(self.root, "monitor")
        os.mkdir(self.monitor_dir, 0o700)
        self.env = dict(os.environ, BELVANO_MONITOR_DIR=self.monitor_dir, TERM="xterm")
        self.doors, self.monitors = [], []

    def tearDown(self):
        for m in self.monitors:
            m.close()
        for d in self.doors:
            d.close()
        self.tmp.cleanup()

    def start(self, system, caller, speed=10, bbs_name="bbs", node=1):
        """A door of `system` (its directory) for `caller` on `node`."""
        bbs_dir = bbs.make_bbs(os.path.join(self.root, system, bbs_name), "--remote", "38400",
                               "--name", caller, "--node", str(node))
        door_dir = bbs.door_dir(os.path.join(self.root, system, "door"))
        with bbs.monitor_dir_set(self.monitor_dir):
            door = bbs.Door(door_dir, bbs_dir, ["-D"], speed=speed)
        self.doors.append(door)
        return door, door_dir

    def attach(self, node, system=None, **env):
        m = Monitor(node, dict(self.env, **env), system)
        self.monitors.append(m)
        return m

    def test_two_systems_on_node_one(self):
        live, live_dir = self.start("live", "Lara Live")
        test, test_dir = self.start("test", "Theo Test")
        live.wait_for(bbs.ANSI_MENU_READY)
        test.wait_for(bbs.ANSI_MENU_READY)
        self.assertEqual(len(glob.glob(os.path.join(self.monitor_dir, "node1*.sock"))), 2)

        # Pointed at the live system by its directory: its caller, its name.
        m = self.attach(1, live_dir)
        caller = bbs.screen(live.data())
        rows = m.wait_rows(lambda r: r[:25] == caller, "the live caller's screen")
        self.assertIn("Node 1 of %s:" % os.path.realpath(live_dir), rows[25])
        m.send(F1)
        m.wait_rows(lambda r: r[23].startswith("Lara Live of"), "the live caller on page 1")
        m.send(ALT_Q)
        self.assertEqual(live.wait_exit(), 0)
        self.assertEqual(m.wait_exit(), 0)
        self.assertIsNone(test.proc.poll(), "Alt-Q on the live system ended the test system's call")

        # The test system by BELVANO_DIR, without a node: the one it offers.
        m = self.attach(None, BELVANO_DIR=test_dir)
        m.send(F1)
        rows = m.wait_rows(lambda r: r[23].startswith("Theo Test of"), "the test caller on page 1")
        self.assertIn("Node 1 of %s:" % os.path.realpath(test_dir), rows[25])
        m.send(ALT_Q)
        self.assertEqual(test.wait_exit(), 0)
        self.assertEqual(m.wait_exit(), 0)

    def test_the_nodes_of_a_system_are_listed(self):
        one, door_dir = self.start("live", "Nora One", bbs_name="node1")
        two, _ = self.start("live", "Nick Two", bbs_name="node2", node=2)
        self.start("test", "Theo Test")
        one.wait_for(bbs.ANSI_MENU_READY)
        two.wait_for(bbs.ANSI_MENU_READY)
        m = self.attach(None, door_dir)
        self.assertEqual(m.wait_exit(), 1)
        self.assertIn("several doors of %s offer their screens: node 1, node 2;" %
                      os.path.realpath(door_dir), m.text())
        m = self.attach(2, door_dir)
        m.send(F1)
        m.wait_rows(lambda r: r[23].startswith("Nick Two of"), "node 2's caller")

    def test_arguments(self):
        system = os.path.join(self.root, "live")
        os.mkdir(system)
        real = os.path.realpath(system)
        cases = [
            (["0"], "expected a node number from 1 to 65535 and a directory, got 0"),
            (["65536"], "expected a node number from 1 to 65535 and a directory, got 65536"),
            (["1", "2"], "expected a node number from 1 to 65535 and a directory, got 2"),
            ([system, system], "expected a node number from 1 to 65535 and a directory, got " + system),
            (["1", system + "/nowhere"], system + "/nowhere: no such directory"),
            ([system], "no door of %s offers its screen in %s" % (real, self.monitor_dir)),
            (["3", os.path.join(system, "BELVANO.DAT")], "no door offers node 3 of %s (" % real),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                r = subprocess.run([bbs.SYSOP, "monitor"] + args, env=self.env, capture_output=True,
                                   text=True, timeout=30, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 1)
                self.assertIn("belvano-sysop: monitor: " + said, r.stderr)

    def test_a_socket_of_another_system_is_left(self):
        # A socket under the system's name that answers for another one (a
        # hash that met another, or a planted socket): no key goes to it.
        system = os.path.realpath(os.path.join(self.root, "live"))
        os.mkdir(system)
        path = os.path.join(self.monitor_dir, "node1-%s.sock" % fnv_tag(system))
        server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        server.bind(path)
        server.listen(1)
        got = []

        def serve(hello):
            conn, _ = server.accept()
            if hello:
                conn.sendall(hello)
            conn.sendall(b"F" + bytes(4002))
            conn.settimeout(3)
            try:
                while True:
                    data = conn.recv(4096)
                    if not data:
                        break
                    got.append(data)
            except OSError:  # timed out, or the tool went
                pass
            conn.close()

        # Its hello names another system, or it sends its screen without one.
        for hello in (b"H/somewhere/else", None):
            with self.subTest(hello=hello):
                t = threading.Thread(target=serve, args=(hello,), daemon=True)
                t.start()
                m = self.attach(1, system)
                m.send(ALT_Q)
                self.assertEqual(m.wait_exit(), 1)
                self.assertIn("is not the door of node 1 of %s" % system, m.text())
                t.join(5)
                self.assertEqual(got, [], "keys went to another system's door")
        server.close()

    def test_a_held_socket_is_asked_for_again(self):
        # Two doors of one system on one node (a door that did not end, and
        # the next call): the second offers the node once the first is gone.
        first, door_dir = self.start("live", "First Caller")
        first.wait_for(bbs.ANSI_MENU_READY)
        second_speed = 20
        if not (bbs.FAKETIME and bbs.takes_fast_clock(bbs.BIN)):
            self.skipTest("the retry comes a minute later without a fast clock")
        second, _ = self.start("live", "Second Caller", speed=second_speed, bbs_name="bbs2")
        second.wait_for(bbs.ANSI_MENU_READY)
        log = os.path.join(door_dir, "door.log")

        def said():
            with open(log, "rb") as f:
                return f.read()

        deadline = time.time() + 20
        while b"another door offers node 1 of" not in said() and time.time() < deadline:
            time.sleep(0.05)
        self.assertIn(b"trying again each minute", said())
        first.close()  # killed: its socket is left with nobody on it
        m = None
        deadline = time.time() + 60.0 / second_speed + 20
        while time.time() < deadline:
            m = self.attach(1, door_dir)
            try:
                m.send(F1)
                m.wait_rows(lambda r: r[23].startswith("Second Caller of"), "the second caller", 0.5)
                break
            except AssertionError:
                m.close()
                self.monitors.remove(m)
                m = None
        self.assertIsNotNone(m, "the second door never offered its node")
        m.send(ALT_Q)
        self.assertEqual(second.wait_exit(), 0)

    def test_a_key_flood_from_the_monitor(self):
        door, door_dir = self.start("live", "Flo Oded")
        door.wait_for(bbs.ANSI_MENU_READY)
        door.quiet(0.3)
        [path] = glob.glob(os.path.join(self.monitor_dir, "node1*.sock"))
        tool = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        tool.connect(path)
        tool.recv(8192)  # attached: the door's hello
        before = status_kb(door.proc.pid, "VmRSS")
        stop = time.time() + 4
        sent = [0]

        def flood():
            # Keys the menu ignores, as fast as the door lets them in.
            tool.settimeout(0.2)
            keys = b"~" * 256
            while time.time() < stop:
                try:
                    tool.send(keys)
                    sent[0] += len(keys)
                except socket.timeout:
                    pass

        t = threading.Thread(target=flood, daemon=True)
        t.start()
        time.sleep(1)
        # The caller's key is answered while the flood goes on.
        mark = door.mark()
        asked = time.time()
        door.caller.sendall(bbs.LEFT)
        try:
            door.wait_for(b"ReAD RePLYs", mark, timeout=10)
            answered = time.time() - asked
        except AssertionError:
            answered = None
        t.join(10)
        peak = status_kb(door.proc.pid, "VmRSS")
        tool.close()
        print("flood: %d keys offered in 4 s, RSS %d kB before, %d kB after; caller answered after %s s" %
              (sent[0], before, peak, "%.2f" % answered if answered is not None else "more than 10"))
        self.assertLess(peak - before, 8 * 1024, "the door's memory grew from %d to %d kB" % (before, peak))
        self.assertIsNotNone(answered, "the caller's key was not answered in 10 s")
        self.assertLess(answered, 3, "the caller waited %.1f s" % answered)
        self.assertIsNone(door.proc.poll())


if __name__ == "__main__":
    unittest.main()
