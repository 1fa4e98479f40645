"""Helpers for end-to-end tests of the door started the way Linux BBS hosts
start it: DOOR32.SYS in the host's node directory, the caller on a
pseudo-terminal, on pipes or on the socket named on line 2; the whole caller
session on it, then an RA caller on another node who sees the same board."""

import array
import fcntl
import os
import pty
import select
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
from bbs import pyte  # noqa: E402
from test_board_session import REQUEST, session  # noqa: E402


def door32_text(name, alias, handle, emulation=1, minutes=45, node=3, eol="\r\n", blank_12th=False):
    lines = ["2", str(handle), "38400", "Host BBS", "7", name, alias, "50", str(minutes),
             str(emulation), str(node)]
    return (eol.join(lines) + eol + (eol if blank_12th else "")).encode()


class HostDoor:
    """The door started by a host: `link` is "pty", "pipes", "socket" or
    "telnet". The same interface as bbs.Door, so the session script runs on
    it unchanged."""

    def __init__(self, door_directory, host_root, args, link, door32, eol="\r\n", command=None,
                 door32_path=None, raw_pty=False, terminal=False, env=None):
        """`env`: variables the door gets besides this process's. `command`, when given, is the whole argv the host executes (a
        wrapper script, or bash -c and a line) and sets DOORLINK itself,
        instead of the door with `args`; `door32_path` is where the host
        writes DOOR32.SYS (else node3/ in its root); `raw_pty` makes the
        terminal raw on both ends, as Envy does, instead of line mode;
        `terminal` gives a door on a socket an 80 x 25 pseudo-terminal of
        its own (the sysop's screen), read into `local`."""
        self.received = bytearray()
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.link = link
        door32_path = door32_path or os.path.join(host_root, "node3", "door32.sys")
        os.makedirs(os.path.dirname(door32_path), exist_ok=True)
        extra = env or {}
        env = {k: v for k, v in os.environ.items() if k not in ("RA", "DOORLINK", "BELVANO_UTF8")}
        env.update(extra)
        # The host's socket to its caller: on line 2 in every case, the
        # door's own link only when DOORLINK says so.
        self.host_end, self.caller_sock = socket.socketpair()
        fd = self.host_end.fileno()
        with open(door32_path, "wb") as f:
            f.write(door32(fd))
        self.log = open(os.path.join(door_directory, "door.log"), "ab")
        door = os.path.join(door_directory, "belvano")
        program = [a.replace("{fd}", str(fd)) for a in (command or [door] + list(args))]
        # The door's clock runs ten times as fast: its pauses are not tested here.
        env.update(bbs.fast_clock_env(env, 10, door))
        popen = dict(cwd=host_root, pass_fds=[fd], stderr=self.log)
        if link == "pty":
            self.master, slave = pty.openpty()
            if raw_pty:
                tty.setraw(self.master)
                tty.setraw(slave)
            else:
                cooked = termios.tcgetattr(slave)
                cooked[0] |= termios.IXON | termios.IXOFF | termios.ICRNL
                cooked[3] |= termios.ICANON | termios.ECHO | termios.ISIG
                termios.tcsetattr(slave, termios.TCSANOW, cooked)
            self.slave = slave

            def controlling_terminal():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 1)

            if command is None:
                env["DOORLINK"] = "stdio"
            self.proc = subprocess.Popen(program, env=env, stdin=slave, stdout=slave,
                                         preexec_fn=controlling_terminal, **popen)
            self.write = lambda b: os.write(self.master, b)
            self.read_fd = self.master
        elif link == "pipes":
            env["DOORLINK"] = "stdio"
            self.proc = subprocess.Popen(program, env=env, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, **popen)
            self.write = lambda b: (self.proc.stdin.write(b), self.proc.stdin.flush())
            self.read_fd = self.proc.stdout.fileno()
        else:
            if command is None:
                env["DOORLINK"] = link + ":door32"
            screen = dict(stdin=subprocess.DEVNULL, stdout=self.log)
            if terminal:
                self.local_master, local = pty.openpty()
                fcntl.ioctl(local, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
                screen = dict(stdin=local, stdout=local, start_new_session=True)
            self.proc = subprocess.Popen(program, env=env, **screen, **popen)
            if terminal:
                os.close(local)
                self.local = bytearray()
                self.local_reader = threading.Thread(target=self._read,
                                                     args=(self.local_master, self.local), daemon=True)
                self.local_reader.start()
            self.write = self.caller_sock.sendall
            self.read_fd = self.caller_sock.fileno()
        self.host_end.close()
        # The test may keep the pty's slave open after the door ends, so the
        # master never reports an end: the reader also stops when told.
        self.reader = threading.Thread(target=self._read, args=(self.read_fd, self.received),
                                       daemon=True)
        self.reader.start()

    def _read(self, fd, into):
        while not self.stopping.is_set():
            try:
                if not select.select([fd], [], [], 0.05)[0]:
                    continue
                chunk = os.read(fd, 65536)
            except (OSError, ValueError):
                return
            if not chunk:
                return
            with self.lock:
                into.extend(chunk)

    def local_screen(self):
        """The sysop's 80 x 25 screen as the door's own terminal shows it."""
        s = pyte.Screen(80, 25)
        with self.lock:
            pyte.Stream(s).feed(bytes(self.local).decode("utf-8", "replace"))
        return s.display

    def wait_local(self, text, timeout=30):
        """Waits until the sysop's screen shows `text`; returns the screen."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            rows = self.local_screen()
            if any(text in row for row in rows):
                return rows
            time.sleep(0.05)
        raise AssertionError("%r not on the sysop's screen:\n%s" % (text, "\n".join(self.local_screen())))

    data = bbs.Door.data
    mark = bbs.Door.mark
    wait_for = bbs.Door.wait_for
    quiet = bbs.Door.quiet

    def unread(self):
        """How much of what was sent the door has not read yet: on the
        terminal's input queue, in the pipe, or queued on the socket."""
        n = array.array("i", [0])
        if self.link == "pty":
            fcntl.ioctl(self.slave, termios.FIONREAD, n)
        elif self.link == "pipes":
            fcntl.ioctl(self.proc.stdin.fileno(), termios.FIONREAD, n)
        else:
            fcntl.ioctl(self.caller_sock.fileno(), termios.TIOCOUTQ, n)
        return n[0]

    def send(self, keys, pause=None):
        """As bbs.Door.send: each key once the door has read the one before."""
        for k in keys if isinstance(keys, list) else [keys]:
            self.write(k)
            if pause is not None:
                time.sleep(pause)
                continue
            deadline = time.time() + bbs.READ_TIMEOUT
            while self.unread() and time.time() < deadline and self.proc.poll() is None:
                time.sleep(0.001)
            if k == bbs.ESC:
                time.sleep(bbs.ESC_SILENCE)

    wait_exit = bbs.Door.wait_exit

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.stopping.set()
        self.reader.join(timeout=5)
        if getattr(self, "local_master", -1) >= 0:
            self.local_reader.join(timeout=5)
            os.close(self.local_master)
            self.local_master = -1
        # The pty's master stays open with the slave (see close_terminal):
        # the test reads the terminal's mode after the door has gone.
        self.caller_sock.close()
        self.log.close()


    def close_terminal(self):
        if self.link == "pty" and self.master >= 0:
            os.close(self.slave)
            os.close(self.master)
            self.master = -1


class HostTest(unittest.TestCase):
    """A host's directory and a door directory in a temporary place."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def start(self, link, args, door32):
        door_directory = bbs.door_dir(os.path.join(self.root, "door"))
        return HostDoor(door_directory, os.path.join(self.root, "host"), args, link, door32)

    def session_then_ra_node(self, door, name, drop_dir=None):
        """The whole session on the host's link, then an RA caller on node 2
        of an RA system, sharing the door, finds the request on the board."""
        drop_dir = drop_dir or os.path.join(self.root, "host", "node3")
        try:
            session(door)
            self.assertEqual(door.wait_exit(), 0)
        finally:
            door.close()
        board = bbs.list_board(os.path.join(self.root, "door"))
        self.assertEqual(board["requests"][0]["name"], name)
        self.assertEqual(board["requests"][0]["request"], REQUEST.decode())
        self.assertEqual(len(board["requests"][0]["replies"]), 1)
        # Nothing written back next to the host's drop file.
        self.assertEqual(sorted(os.listdir(drop_dir)), ["door32.sys"])
        ra = bbs.make_bbs(os.path.join(self.root, "ra"), "--name", "Ra Caller", "--remote", "38400",
                          "--ansi", "--node", "2")
        nxt = bbs.Door(os.path.join(self.root, "door"), ra, ["-D"], speed=10)
        try:
            nxt.wait_for(bbs.ANSI_MENU_READY)
            nxt.send(bbs.ENTER)
            self.assertEqual(nxt.wait_exit(), 0)
        finally:
            nxt.close()
        seen = bbs.screen(nxt.data())
        self.assertEqual(bbs.cell_text(seen, 8, 3, 2 + len(name)), name)
        self.assertEqual(bbs.cell_text(seen, 8, 35, 34 + len(REQUEST)), REQUEST.decode())
