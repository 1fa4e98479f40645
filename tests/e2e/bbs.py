"""Helpers for end-to-end tests of the door: make a test BBS with the sysop
tool, start the built door for a caller on a socket as a BBS would, read what
it sends, and rebuild the caller's screen with pyte.

    bbs_dir = make_bbs(tmp, "--name", "Jane Doe", "--remote", "38400")
    door = Door(door_dir(tmp), bbs_dir, ["-D"], speed=10)
    door.wait_for(b"SKiP THiS!")
    door.send(b"\\x1b[D")
    rc = door.wait_exit()

Tests wait for the bytes they expect, never for a fixed time. `speed` runs
the door's clock faster (libfaketime), for tests whose subject is not the
door's own pauses.
"""

import array
import contextlib
import fcntl
import functools
import glob
import os
import shutil
import socket
import subprocess
import sys
import termios
import threading
import time

try:
    import pyte
except ImportError:  # a python3 that is not Debian's: use Debian's python3-pyte
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyte

SOURCE = os.environ.get("BELVANO_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# The build that scripts/test.sh makes, so that a script run by hand tests
# the current program.
BUILD = os.path.join(SOURCE, "build-test")
BIN = os.environ.get("BELVANO_BIN", os.path.join(BUILD, "belvano"))
SYSOP = os.environ.get("BELVANO_SYSOP", os.path.join(os.path.dirname(BIN), "belvano-sysop"))

# The caller's keys as an ANSI terminal sends them.
LEFT, RIGHT, UP, DOWN = b"\x1b[D", b"\x1b[C", b"\x1b[A", b"\x1b[B"
ENTER, ESC = b"\r", b"\x1b"
# The last bytes of the menu line in ANSI, the bar on SKiP THiS! and the
# colours as by default: the door reads the next key right after them.
ANSI_MENU_READY = b"SKiP THiS!\x1b[1;30m\x1b[40m]\x1b[0m\x1b[44m"

# The door takes an ESC alone after 100 ms of silence (its own time); a key
# sent sooner would be read as the rest of an escape sequence.
ESC_SILENCE = 0.25
# The longest a key may wait to be read before send goes on all the same
# (the door may have ended, or handed the link to a program that reads
# nothing; the next wait_for tells).
READ_TIMEOUT = 2

FAKETIME = (glob.glob("/usr/lib/*/faketime/libfaketime.so.1") +
            glob.glob("/usr/lib/faketime/libfaketime.so.1"))


# The user of the tests that need another user than root's.
NOBODY = 65534


def as_nobody():
    """For preexec_fn: the child runs as NOBODY."""
    os.setgid(NOBODY)
    os.setgroups([])
    os.setuid(NOBODY)


def give_to_nobody(top):
    """`top` and everything below it belongs to NOBODY."""
    for d, _, files in os.walk(top):
        for p in [d] + [os.path.join(d, f) for f in files]:
            os.chown(p, NOBODY, NOBODY)


def make_bbs(directory, *options):
    """A test BBS in `directory` (see belvano-sysop make-bbs); returns it."""
    subprocess.run([SYSOP, "make-bbs", directory] + list(options), check=True,
                   capture_output=True, timeout=30)
    return directory


def door_dir(directory):
    """A directory holding a copy of the door and its screen file: the door
    keeps BELVANO.DAT beside its program, so each test gets its own."""
    os.makedirs(directory, exist_ok=True)
    target = os.path.join(directory, "belvano")
    if not os.path.exists(target):
        # Copied by a process of its own: a copy made here would hold the
        # file open for writing in this process, and a door that another
        # thread forks meanwhile inherits that descriptor until it execs,
        # so that starting this copy fails with "Text file busy".
        subprocess.run(["cp", "-p", BIN, target], check=True)
        shutil.copy2(os.path.join(SOURCE, "board", "belvano.ans"),
                     os.path.join(directory, "belvano.ans"))
    return directory


def remote_door(root, name, utf8=False, speed=1):
    """A door below `root` for one remote caller called `name` on a test BBS
    at 38400 bps, offering its screen in root/monitor, BELVANO_UTF8 set as
    `utf8` says; returns the Door and the door's directory."""
    monitor_dir = os.path.join(root, "monitor")
    os.mkdir(monitor_dir, 0o700)
    bbs_dir = make_bbs(os.path.join(root, "bbs"), "--remote", "38400", "--name", name)
    directory = door_dir(os.path.join(root, "door"))
    saved = dict(os.environ)
    os.environ["BELVANO_MONITOR_DIR"] = monitor_dir
    if utf8:
        os.environ["BELVANO_UTF8"] = "1"
    else:
        os.environ.pop("BELVANO_UTF8", None)
    try:
        return Door(directory, bbs_dir, ["-D"], speed=speed), directory
    finally:
        os.environ.clear()
        os.environ.update(saved)


def recv_until(sock, pattern, timeout=20):
    """What a caller's socket receives until `pattern` has come."""
    got = b""
    sock.settimeout(timeout)
    while pattern not in got:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("the door hung up")
        got += chunk
    return got


def recv_quiet(sock, seconds):
    """What a caller's socket receives until nothing has come for `seconds`
    (or the door hangs up)."""
    got = b""
    sock.settimeout(seconds)
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
    except socket.timeout:
        pass
    return got


def list_board(door_directory):
    """The stored board as the sysop tool lists it in JSON."""
    import json
    out = subprocess.run([SYSOP, "list", "--json", door_directory], check=True,
                         capture_output=True, timeout=30)
    return json.loads(out.stdout)


@contextlib.contextmanager
def monitor_dir_set(directory):
    """BELVANO_MONITOR_DIR for the doors started meanwhile (Door takes this
    process's environment), so that only the test's own doors are seen."""
    saved = os.environ.get("BELVANO_MONITOR_DIR")
    os.environ["BELVANO_MONITOR_DIR"] = directory
    try:
        yield
    finally:
        if saved is None:
            del os.environ["BELVANO_MONITOR_DIR"]
        else:
            os.environ["BELVANO_MONITOR_DIR"] = saved


class Door:
    """The door started for one remote caller on a socket pair."""

    def __init__(self, door_directory, bbs_directory, args=(), cwd=None, speed=1, env=None):
        """`speed` > 1: the door's clocks and waits run that many times as
        fast where they can (see fast_clock_env), else at their own pace.
        `env`: variables the door gets besides this process's."""
        self.door_end, self.caller = socket.socketpair()
        self.received = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        env = dict(os.environ, **(env or {}), RA=bbs_directory,
                   DOORLINK="socket:%d" % self.door_end.fileno())
        program = os.path.join(door_directory, "belvano")
        if speed != 1:
            env.update(fast_clock_env(env, speed, program))
        # The sysop's side goes to a file: a pipe nobody reads could fill up.
        self.log = open(os.path.join(door_directory, "door.log"), "ab")
        self.proc = subprocess.Popen(
            [program] + list(args),
            cwd=cwd or bbs_directory, env=env, pass_fds=[self.door_end.fileno()],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        self.door_end.close()

    def _read(self):
        while True:
            try:
                chunk = self.caller.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.received.extend(chunk)
                self.took(chunk)

    def took(self, chunk):
        """Called with each chunk as it arrives, under the lock: a caller
        that answers the door at once (a terminal) does it here."""

    def data(self):
        with self.lock:
            return bytes(self.received)

    def mark(self):
        """Where the bytes received so far end."""
        return len(self.data())

    def wait_for(self, pattern, after=0, timeout=30):
        """Waits until `pattern` arrives past offset `after`; returns the offset
        just past it."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            data = self.data()
            at = data.find(pattern, after)
            if at >= 0:
                return at + len(pattern)
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError("no %r after byte %d; the door sent %r..." %
                             (pattern, after, self.data()[after:][-400:]))

    def send(self, keys, pause=None):
        """Sends keys, one key (or sequence) at a time when given a list: each
        once the door has read the one before, as a caller types them. An ESC
        alone is followed by ESC_SILENCE, as the door tells it by the silence.
        A number as `pause` waits that long after every key instead."""
        for k in keys if isinstance(keys, list) else [keys]:
            self.caller.sendall(k)
            if pause is not None:
                time.sleep(pause)
                continue
            self.wait_read()
            if k == ESC:
                time.sleep(ESC_SILENCE)

    def all_read(self):
        """True once the door has read everything sent to it."""
        queued = array.array("i", [0])
        # SIOCOUTQ: what is still queued for the peer (kernel memory, not bytes).
        fcntl.ioctl(self.caller.fileno(), termios.TIOCOUTQ, queued)
        return queued[0] == 0

    def wait_read(self, timeout=READ_TIMEOUT):
        """Waits until the door has read everything sent, or `timeout`."""
        deadline = time.time() + timeout
        while not self.all_read() and time.time() < deadline and self.proc.poll() is None:
            time.sleep(0.001)

    def quiet(self, seconds=0.5, timeout=30):
        """Waits until nothing has arrived for `seconds`."""
        deadline = time.time() + timeout
        last = self.mark()
        since = time.time()
        while time.time() < deadline:
            time.sleep(0.05)
            now = self.mark()
            if now != last:
                last, since = now, time.time()
            elif time.time() - since >= seconds:
                return
        raise AssertionError("the door never went quiet")

    def wait_exit(self, timeout=30):
        try:
            self.proc.wait(timeout=timeout)
        finally:
            self.close()
        return self.proc.returncode

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.caller.close()
        self.reader.join(timeout=5)
        self.log.close()


@functools.lru_cache(maxsize=None)
def takes_fast_clock(program):
    """False for a program with a sanitizer runtime linked into itself (as
    Clang links it): that runtime reads the clock before libfaketime is
    ready, and the two can deadlock at start."""
    with open(program, "rb") as f:
        if b"__asan_init" not in f.read():
            return True
    needed = subprocess.run(["readelf", "-d", program], capture_output=True, timeout=30).stdout
    return b"[libasan.so" in needed


def fast_clock_env(env, speed, program):
    """The variables that run `program`'s clocks `speed` times as fast; none
    where libfaketime is missing or the program cannot take it."""
    if not FAKETIME or not takes_fast_clock(program):
        return {}
    preload = " ".join(filter(None, [FAKETIME[0], env.get("LD_PRELOAD")]))
    # A sanitizer runtime wants to be first among the libraries; behind the
    # clock library it works all the same.
    asan = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return {"LD_PRELOAD": preload, "FAKETIME": "+0 x%d" % speed, "NO_FAKE_STAT": "1",
            "ASAN_OPTIONS": asan}


def screen(data):
    """The caller's screen as pyte draws it from the bytes received: a list of
    25 rows of 80 characters."""
    s = pyte.Screen(80, 25)
    stream = pyte.Stream(s)
    # A BBS terminal shows the CP437 triangles 1Eh and 1Fh (the chooser's
    # arrows) as glyphs; pyte, a VT emulator, would take them as controls
    # and fall two columns behind.
    text = data.decode("cp437").replace("\x1e", "\u25b2").replace("\x1f", "\u25bc")
    stream.feed(text)
    return s.display


def cell_text(rows, row, first, last):
    """Columns first..last (from 1) of screen row `row` (from 1)."""
    return rows[row - 1][first - 1:last]
