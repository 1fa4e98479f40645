"""What a caller saw accepted stays on the board however the call ends.

The real program, one row per way a call ends: the caller adds a request,
replies to it, and the call ends while the thank-you line still waits for
Enter; afterwards BELVANO.DAT holds the request with its reply. The ends:
a hang-up on the socket, SIGTERM, SIGHUP, a stdio door whose pty the host
closes, the time limit, inactivity, the sysop's Alt-H, Alt-L and Alt-Q, and
a run-time fault. Then two nodes on one board: one hangs up after its add
while the other, which loaded the board before that add, adds and leaves;
both requests are there. The time limit and inactivity run on a faster
clock (libfaketime)."""

import glob
import os
import signal
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reliability"))
import bbs  # noqa: E402
import caller  # noqa: E402
import hosts  # noqa: E402

# PC keys as the node monitor passes the sysop's keys on.
ALT_H, ALT_L, ALT_Q = b"\x00\x23", b"\x00\x26", b"\x00\x10"
REPLY_CHOOSER = b"To RePLY A ReQUeST!"
# The last bytes of the menu line with the bar on ReQUEST A FiLe.
MENU_BACK = b"SKiP THiS!\x1b[1;30m]"


def hang_up(door):
    door.caller.shutdown(socket.SHUT_RDWR)


def signal_of(number):
    return lambda door: door.proc.send_signal(number)


def sysop_key(key):
    def press(door):
        m = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        m.settimeout(5)
        [path] = glob.glob(os.path.join(door.monitor_dir, "node1-*.sock"))
        m.connect(path)
        m.recv(65536)  # the door's hello: it has taken us in
        m.send(key)
        # Held open until the door has gone: closing at once could beat
        # the key to the door's read.
        door.proc.wait(timeout=30)
        m.close()
    return press


def nothing(door):
    """The door's own clock ends the call."""


# name, make-bbs options, clock speed, the end, the errorlevel
ENDS = [
    ("hang-up on the socket", [], 1, hang_up, 0),
    ("SIGTERM", [], 1, signal_of(signal.SIGTERM), 0),
    ("SIGHUP", [], 1, signal_of(signal.SIGHUP), 0),
    ("time limit", ["--minutes", "2"], 10, nothing, 0),
    ("inactivity", [], 30, nothing, 0),
    ("Alt-H", [], 1, sysop_key(ALT_H), 0),
    ("Alt-L", [], 1, sysop_key(ALT_L), 0),
    ("Alt-Q", [], 1, sysop_key(ALT_Q), 0),
    ("run-time fault", [], 1, signal_of(signal.SIGSEGV), 216),
]


def add_request(door, text, at):
    """From the menu with the bar on SKiP THiS!; the bar stays on ReQUEST A FiLe."""
    door.send([bbs.LEFT, bbs.LEFT, bbs.LEFT, bbs.ENTER])
    at = door.wait_for(caller.REQUEST_PROMPT, at)
    door.send([text, bbs.ENTER])
    return door.wait_for(MENU_BACK, at)


def reply_to_first(door, text, at):
    """From the menu with the bar on ReQUEST A FiLe, up to the thank-you line."""
    door.send([bbs.RIGHT, bbs.ENTER])
    at = door.wait_for(REPLY_CHOOSER, at)
    door.send(bbs.ENTER)
    at = door.wait_for(caller.MESSAGE_PROMPT, at)
    door.send([text, bbs.ENTER])
    return door.wait_for(caller.THANKS, at)


class EntriesKept(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="belvano-kept-")
        self.root = self.tmp.name
        self.count = 0

    def tearDown(self):
        self.tmp.cleanup()

    def place(self):
        """A fresh directory for one call, and the variables that give its
        door a monitor directory of its own."""
        self.count += 1
        top = os.path.join(self.root, "call%d" % self.count)
        os.makedirs(os.path.join(top, "monitor"), 0o700)
        return top, {"BELVANO_MONITOR_DIR": os.path.join(top, "monitor")}

    def stored(self, door_directory):
        return caller.read_board(os.path.join(door_directory, "BELVANO.DAT"))

    def test_each_end_keeps_the_request_and_the_reply(self):
        for name, options, speed, end, errorlevel in ENDS:
            with self.subTest(name):
                if speed > 1 and not bbs.fast_clock_env({}, speed, bbs.BIN):
                    self.skipTest("the door's clock cannot be run faster here")
                top, env = self.place()
                system = bbs.make_bbs(os.path.join(top, "bbs"), "--name", "Jane Doe",
                                      "--remote", "38400", "--ansi", *options)
                door_directory = bbs.door_dir(os.path.join(top, "door"))
                door = bbs.Door(door_directory, system, ["-D"], speed=speed, env=env)
                door.monitor_dir = env["BELVANO_MONITOR_DIR"]
                try:
                    at = door.wait_for(bbs.ANSI_MENU_READY)
                    at = add_request(door, b"kept " + name.encode(), at)
                    reply_to_first(door, b"reply before " + name.encode(), at)
                    end(door)
                    status = door.wait_exit(timeout=60)
                finally:
                    door.close()
                self.assertEqual(status, errorlevel)
                self.assertEqual(self.stored(door_directory),
                                 [("Jane Doe", "kept " + name, ["reply before " + name])])

    def test_the_host_closing_a_stdio_doors_pty(self):
        top, env = self.place()
        door_directory = bbs.door_dir(os.path.join(top, "door"))
        door = hosts.HostDoor(door_directory, os.path.join(top, "host"), ["3", "{fd}", "-D"], "pty",
                              lambda fd: hosts.door32_text("Jane Pty", "jp", fd), env=env)
        try:
            at = door.wait_for(b"SKiP THiS!")
            door.quiet(0.3)
            at = add_request(door, b"kept on a pty", door.mark())
            reply_to_first(door, b"reply on a pty", at)
            door.close_terminal()
            door.wait_exit(timeout=60)
        finally:
            door.close()
        self.assertEqual(self.stored(door_directory), [("Jane Pty", "kept on a pty", ["reply on a pty"])])

    def test_two_nodes_one_hangs_up_after_its_add(self):
        top, env = self.place()
        door_directory = bbs.door_dir(os.path.join(top, "door"))
        doors = []
        try:
            for node, who in ((1, "Jane Doe"), (2, "John Roe")):
                system = bbs.make_bbs(os.path.join(top, "bbs%d" % node), "--name", who,
                                      "--remote", "38400", "--ansi", "--node", str(node))
                doors.append(bbs.Door(door_directory, system, ["-D"], speed=10, env=env))
            gone, stays = doors
            # Both have loaded the empty board before either adds.
            marks = [d.wait_for(bbs.ANSI_MENU_READY) for d in doors]
            add_request(gone, b"asked, then hung up", marks[0])
            hang_up(gone)
            self.assertEqual(gone.wait_exit(timeout=30), 0)
            add_request(stays, b"asked, then left", marks[1])
            stays.send([bbs.RIGHT, bbs.RIGHT, bbs.RIGHT, bbs.ENTER])
            self.assertEqual(stays.wait_exit(timeout=30), 0)
        finally:
            for d in doors:
                d.close()
        self.assertEqual(self.stored(door_directory), [("Jane Doe", "asked, then hung up", []),
                                                       ("John Roe", "asked, then left", [])])


if __name__ == "__main__":
    unittest.main()
