"""The door under load, each figure against a baseline measured in the same
run, each as Belvano, the limit and the ratio: the screen file shown at
start (10 kB to 10 MB) against cat, key-to-echo latency in the request form
against a C echo, 1 to 200 nodes saving at once against C savers, start-up
against a C one-byte writer, memory against `sleep`, idle wake-ups; with
--all also the output pipeline's drawing speed. The doors are real
`belvano` processes on test BBS directories, each caller on a socket pair
on this machine; every process started here is killed before the next
figure.

    door_bench.py BUILD_DIR SOURCE_DIR [--quick] [--all] [--only WORD] [--peer PROGRAM]

--only runs just the figures whose step name holds WORD (e.g. "screen",
"start-up", "memory"), for measuring one thing while working on it.
--peer names the peer door kit's example door (bench/run.sh builds it when
BELVANO_PEER_SOURCE names the peer's source), whose memory is then
measured beside the door's.
"""

import os
import re
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
TICKS_PER_SECOND = 1193180 / 65536
MENU = b"SKiP THiS!"
REQUEST_PROMPT = b"eNTER YoUR ReQUEST: "
MESSAGE_PROMPT = b"eNTER YoUR MeSSAGe: "
LEFT, RIGHT = b"\x1b[D", b"\x1b[C"
ENTER, ESC, BACKSPACE = b"\r", b"\x1b", b"\x08"


class Bench:
    def __init__(self, build, source, quick):
        self.build = os.path.abspath(build)
        self.source = os.path.abspath(source)
        self.quick = quick
        self.tmp = tempfile.TemporaryDirectory(prefix="belvano-bench-")
        # The doors' monitor sockets apart from any other door on this
        # machine, which could hold a node's socket and change what we measure.
        os.environ["BELVANO_MONITOR_DIR"] = self.path("monitor")
        self.rows = []  # (figure, door, baseline, unit, budget text, within)
        self.notes = []
        self.count = 0
        self.perf = False  # perf can count this machine's system calls
        self.peer = None  # the peer kit's example door, when given

    # ---- processes ----

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def make_bbs(self, bbs_dir, graphics="--ansi", node=None):
        """A test BBS with a caller; each on a node of its own unless told,
        so that every door running at once offers its screen to the
        monitor, as on a real multi-node board."""
        self.count += 1
        if node is None:
            node = (self.count - 1) % 250 + 1
        subprocess.run([os.path.join(self.build, "belvano-sysop"), "make-bbs", bbs_dir, "--name",
                        "Bench Caller %d" % self.count, "--node", str(node), "--remote", "38400",
                        graphics], check=True, capture_output=True, timeout=30)

    def make_door(self, screen="", graphics="--ansi"):
        """A fresh door directory and test BBS; returns (door_dir, bbs_dir).
        `screen` is the file to show as belvano.ans: by default the board's
        own, None for none."""
        root = self.path("n%d" % (self.count + 1))
        door_dir, bbs_dir = os.path.join(root, "door"), os.path.join(root, "bbs")
        os.makedirs(door_dir)
        shutil.copy2(os.path.join(self.build, "belvano"), door_dir)
        if screen == "":
            screen = os.path.join(self.source, "board", "belvano.ans")
        if screen is not None:
            shutil.copy2(screen, os.path.join(door_dir, "belvano.ans"))
        self.make_bbs(bbs_dir, graphics)
        return door_dir, bbs_dir


class Caller:
    """One process with a caller on a socket pair; what it sends is kept by
    the reader thread (or read directly when `direct`)."""

    def __init__(self, argv, env=None, cwd=None, direct=False, on_link=None):
        door_end, self.sock = socket.socketpair()
        if on_link:
            on_link(door_end.fileno())  # e.g. a drop file naming the handle
        env = dict(os.environ if env is None else env, DOORLINK="socket:%d" % door_end.fileno())
        self.log = open(os.devnull, "wb")
        self.t0 = time.perf_counter()
        # A session of its own: a door must not take the terminal that the
        # bench runs in as its local console.
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, pass_fds=[door_end.fileno()],
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                     start_new_session=True)
        door_end.close()
        self.received = bytearray()
        self.lock = threading.Lock()
        self.reader = None
        if not direct:
            self.reader = threading.Thread(target=self._read, daemon=True)
            self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.received.extend(chunk)

    def data(self):
        with self.lock:
            return bytes(self.received)

    def wait_for(self, pattern, after=0, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            at = self.data().find(pattern, after)
            if at >= 0:
                return at + len(pattern)
            if self.proc.poll() is not None:
                break
            time.sleep(0.01)
        raise RuntimeError("no %r from pid %d" % (pattern, self.proc.pid))

    def quiet(self, seconds, timeout=30):
        deadline = time.time() + timeout
        last, since = len(self.data()), time.time()
        while time.time() < deadline:
            time.sleep(0.01)
            now = len(self.data())
            if now != last:
                last, since = now, time.time()
            elif time.time() - since >= seconds:
                return
        raise RuntimeError("pid %d never went quiet" % self.proc.pid)

    def send(self, keys, pause=0.15):
        for k in keys:
            self.sock.sendall(k)
            time.sleep(pause)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.sock.close()
        if self.reader:
            self.reader.join(timeout=5)
        self.log.close()


def door_argv(door_dir, args):
    return [os.path.join(door_dir, "belvano")] + list(args)


def door_env(bbs_dir):
    return dict(os.environ, RA=bbs_dir)


# ---- /proc ----

def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def run_ns(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])  # time on a CPU, ns


def status_fields(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key] = value.split()
    return out


def switches(pid):
    s = status_fields(pid)
    return int(s["voluntary_ctxt_switches"][0]) + int(s["nonvoluntary_ctxt_switches"][0])


def sample(pids):
    return {p: (cpu_ticks(p), run_ns(p), switches(p)) for p in pids}


def window(pids, seconds):
    """Per process over `seconds`: (CPU share from utime+stime, CPU share
    from schedstat, wake-ups per second)."""
    a, t0 = sample(pids), time.perf_counter()
    time.sleep(seconds)
    b, t1 = sample(pids), time.perf_counter()
    w = t1 - t0
    return [((b[p][0] - a[p][0]) / CLK_TCK / w, (b[p][1] - a[p][1]) / 1e9 / w,
             (b[p][2] - a[p][2]) / w) for p in pids]


# ---- figures ----

def ratio(door, base):
    if base <= 0:
        return "-"
    r = door / base
    return "%.2fx" % r if r >= 0.1 else "%.2gx" % r


def idle(bench, doors, animated, seconds):
    """Doors waiting in the menu with silent callers, and as many idle
    `sleep`s, measured over the same window."""
    args = [] if animated else ["-D"]
    callers = []
    sleeps = []
    try:
        for _ in range(doors):
            d, b = bench.make_door()
            callers.append(Caller(door_argv(d, args), env=door_env(b), cwd=b))
        for c in callers:
            c.wait_for(MENU, timeout=60)
        for _ in range(doors):
            sleeps.append(subprocess.Popen(["sleep", "1000"], start_new_session=True))
        # The request list fades in after the menu line's first draw.
        time.sleep(1.0)
        for c in callers:
            if c.proc.poll() is not None:
                raise RuntimeError("a door ended while idle")
        door_w = window([c.proc.pid for c in callers] + [s.pid for s in sleeps], seconds)
    finally:
        for c in callers:
            c.kill()
        for s in sleeps:
            s.kill()
            s.wait()
    door_part, base_part = door_w[:doors], door_w[doors:]

    def mean(rows, i):
        return statistics.mean(r[i] for r in rows)

    label = "idle %d door%s, %s" % (doors, "" if doors == 1 else "s", "animation" if animated else "-D")
    cpu_d, cpu_b = mean(door_part, 0) * 100, mean(base_part, 0) * 100
    fine_d, fine_b = mean(door_part, 1) * 100, mean(base_part, 1) * 100
    wake_d, wake_b = mean(door_part, 2), mean(base_part, 2)
    wake_max = max(r[2] for r in door_part)
    if not animated:
        bench.rows.append((label + ": CPU % of a core (stat)", cpu_d, cpu_b, "%", "< 0.1", cpu_d < 0.1))
        bench.rows.append((label + ": CPU % of a core (schedstat)", fine_d, fine_b, "%", "< 0.1",
                           fine_d < 0.1))
    else:
        bench.rows.append((label + ": CPU % of a core (stat)", cpu_d, cpu_b, "%", "-", None))
        bench.rows.append((label + ": CPU % of a core (schedstat)", fine_d, fine_b, "%", "-", None))
    goal, within = ("<= 0.1", lambda w: w <= 0.1) if not animated else \
        ("<= %.1f" % TICKS_PER_SECOND, lambda w: w <= TICKS_PER_SECOND)
    bench.rows.append((label + ": wake-ups/s (mean)", wake_d, wake_b, "/s", goal, within(wake_d)))
    if doors > 1:
        bench.rows.append((label + ": wake-ups/s (worst door)", wake_max, max(r[2] for r in base_part),
                           "/s", goal, within(wake_max)))


def timed_key(sock, k, want):
    """One round trip: key sent to its whole echo received, in microseconds;
    the echo must be exactly the expected bytes."""
    got = bytearray()
    t0 = time.perf_counter_ns()
    sock.sendall(k)
    while len(got) < len(want):
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("the caller was hung up")
        got += chunk
    us = (time.perf_counter_ns() - t0) / 1000
    if bytes(got) != want:
        raise RuntimeError("echo %r, expected %r" % (bytes(got), want))
    return us


def timed_keys(c, keys, expected):
    c.sock.settimeout(5)  # a lost echo fails the figure instead of hanging
    return [timed_key(c.sock, k, want) for k, want in zip(keys, expected)]


def timed_pairs(c, e, keys, expected):
    """Each key to `c` and then to `e`, alternately, so that both meet the
    same moment of a busy machine; both lists of round trips."""
    c.sock.settimeout(5)
    e.sock.settimeout(5)
    door, base = [], []
    for k, want in zip(keys, expected):
        door.append(timed_key(c.sock, k, want))
        base.append(timed_key(e.sock, k, k))
    return door, base


def recv_quiet(sock, seconds):
    """What arrives until nothing has come for `seconds`."""
    got = bytearray()
    sock.settimeout(seconds)
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
    except socket.timeout:
        pass
    sock.settimeout(None)
    return bytes(got)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(p / 100 * len(s)))]


# In the request field: 43 characters typed, 43 Backspaces.
LAP = [bytes([ord("a") + i % 26]) for i in range(43)] + [BACKSPACE] * 43


def into_request_field(c):
    """From the door's start to its request field ("ReQUEST A FiLe": Left
    to it, Enter), with nothing more coming."""
    got = bytearray()
    c.sock.settimeout(30)
    while MENU not in got:
        chunk = c.sock.recv(65536)
        if not chunk:
            raise RuntimeError("the door ended before its menu")
        got += chunk
    c.sock.settimeout(None)
    recv_quiet(c.sock, 0.5)
    for k in [LEFT] * 3 + [ENTER]:
        c.sock.sendall(k)
        time.sleep(0.1)
    if REQUEST_PROMPT not in recv_quiet(c.sock, 0.5):
        raise RuntimeError("no request field")


def learn_lap(c):
    """Each key's echo in one lap, the keys sent slowly."""
    expected = []
    for k in LAP:
        c.sock.sendall(k)
        expected.append(recv_quiet(c.sock, 0.05))
    return expected


def key_echo(bench, count, processes=5):
    """The echo of each key in the request field timed, in a few door
    processes (cores differ in speed), each beside an echo baseline process
    that gets every key right after the door; the best process of each is
    the figure, the spread is noted. The first pair also gives the system
    calls per key, counted over two more laps."""
    laps = max(1, count // processes // len(LAP))
    keys = LAP * laps
    first = later = None  # the echoes of the first lap, and of every later one
    door_runs, base_runs = [], []
    door_calls = base_calls = None
    for i in range(processes):
        d, b = bench.make_door()
        c = Caller(door_argv(d, ["-D"]), env=door_env(b), cwd=b, direct=True)
        e = Caller([os.path.join(bench.build, "echo_baseline")], direct=True)
        try:
            into_request_field(c)
            if first is None:
                # The first lap starts from the form's colours, a later one
                # from the end of a lap.
                first, later = learn_lap(c), learn_lap(c)
            else:
                timed_keys(c, LAP, first)
            door_us, base_us = timed_pairs(c, e, keys, later * laps)
            door_runs.append(door_us)
            base_runs.append(base_us)
            if i == 0 and bench.perf:
                door_calls = syscalls_while(bench, c.proc.pid, lambda: timed_keys(c, LAP * 2, later * 2))
                base_calls = syscalls_while(bench, e.proc.pid, lambda: timed_keys(e, LAP * 2, LAP * 2))
            if i == 0 and shutil.which("strace"):
                n = 2 * len(LAP)
                for who, proc, run in (("door", c.proc, lambda: timed_keys(c, LAP * 2, later * 2)),
                                       ("echo", e.proc, lambda: timed_keys(e, LAP * 2, LAP * 2))):
                    calls = strace_calls(bench, proc.pid, run)
                    bench.notes.append("system calls per key, %s (strace -c): %s" % (
                        who, ", ".join("%s %.1f" % (name, k / n) for name, k in calls[:8] if k / n >= 0.05)))
        finally:
            c.kill()
            e.kill()
    for name, p in (("median", 50), ("99th percentile", 99)):
        door_p = [percentile(r, p) for r in door_runs]
        base_p = [percentile(r, p) for r in base_runs]
        dv, bv = min(door_p), min(base_p)
        goal = 1.2 if p == 99 else None
        bench.rows.append(("key to echo, request form, %s" % name, dv, bv, "us",
                           "<= %.1fx" % goal if goal else "-", dv <= goal * bv if goal else None))
        bench.notes.append("key to echo, %s: best of %d processes of %d keys; door %.1f-%.1f us, "
                           "echo %.1f-%.1f us" % (name, processes, len(keys), dv, max(door_p), bv,
                                                  max(base_p)))
    if door_calls is not None:
        n = 2 * len(LAP)
        bench.rows.append(("system calls per key, request form", door_calls / n, base_calls / n, "calls",
                           "-", None))


# ---- system calls ----

PERF_EVENT = "raw_syscalls:sys_enter"


def perf_count(out):
    """The count perf stat -x, wrote to `out`."""
    with open(out) as f:
        for line in f:
            fields = line.strip().split(",")
            if len(fields) > 2 and fields[2] == PERF_EVENT:
                return int(fields[0])  # "<not counted>" fails here, as it should
    raise RuntimeError("perf wrote no count to %s" % out)


def perf_works(bench):
    out = bench.path("perf-check")
    try:
        r = subprocess.run(["perf", "stat", "-x,", "-e", PERF_EVENT, "-o", out, "--", "true"],
                           capture_output=True, timeout=30)
        return r.returncode == 0 and perf_count(out) > 0
    except (OSError, RuntimeError, ValueError, subprocess.TimeoutExpired):
        return False


def syscalls_while(bench, pid, action):
    """System calls of process `pid` while `action` runs (perf attached)."""
    out = bench.path("perf-%d" % pid)
    perf = subprocess.Popen(["perf", "stat", "-x,", "-e", PERF_EVENT, "-o", out, "-p", str(pid)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        time.sleep(0.5)  # perf attaches
        action()
    finally:
        perf.send_signal(signal.SIGINT)
        perf.wait(timeout=30)
    return perf_count(out)


def strace_calls(bench, pid, action):
    """Calls of each system call of process `pid` while `action` runs
    (strace -c attached), most first."""
    out = bench.path("strace-%d" % pid)
    tracer = subprocess.Popen(["strace", "-c", "-f", "-o", out, "-p", str(pid)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(0.5)  # strace attaches
        action()
    finally:
        tracer.send_signal(signal.SIGINT)
        tracer.wait(timeout=30)
    calls = []
    with open(out) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                calls.append((fields[-1], int(fields[3])))
    return sorted(calls, key=lambda c: -c[1])


def kill_children(proc):
    """SIGKILL to the children of `proc` (the program perf started)."""
    try:
        with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
            pids = [int(p) for p in f.read().split()]
    except OSError:
        return
    for p in pids:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass


# ---- the screen file ----

def last_byte(argv, want, stop, env=None, cwd=None, link_on_stdout=False):
    """Exec of `argv` to the moment all of `want` has reached the caller's
    end of a socket pair, in ms; then `stop(process)`. `want` must arrive
    byte for byte after whatever comes first. The link is the door's
    DOORLINK socket, or the program's standard output."""
    door_end, sock = socket.socketpair()
    env = dict(os.environ if env is None else env)
    if not link_on_stdout:
        env["DOORLINK"] = "socket:%d" % door_end.fileno()
    buf = bytearray(len(want) + (1 << 20))
    view = memoryview(buf)
    got, start, head = 0, -1, want[:256]
    t0 = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, pass_fds=[door_end.fileno()], stdin=subprocess.DEVNULL,
                            stdout=door_end if link_on_stdout else subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    door_end.close()
    try:
        sock.settimeout(120)
        while start < 0 or got < start + len(want):
            if got == len(buf):
                raise RuntimeError("%s: the file never came whole" % argv[0])
            n = sock.recv_into(view[got:])
            if n == 0:
                raise RuntimeError("%s ended before the file's last byte" % argv[0])
            got += n
            if start < 0:
                start = buf.find(head, 0, got)
        ms = (time.perf_counter() - t0) * 1000
        stop(proc)
    except BaseException:
        kill_children(proc)
        proc.kill()
        proc.wait()
        raise
    finally:
        view.release()
        sock.close()
    if buf[start:start + len(want)] != want:
        raise RuntimeError("%s: the file arrived changed" % argv[0])
    return ms


def door_last_byte(door, want, prefix=()):
    def stop(proc):
        if prefix:
            kill_children(proc)  # perf writes its count when the door has gone
            proc.wait(timeout=30)
        else:
            proc.kill()
            proc.wait()

    d, b = door
    return last_byte(list(prefix) + door_argv(d, ["-D"]), want, stop, env=door_env(b), cwd=b)


def cat_last_byte(path, want, prefix=()):
    def stop(proc):
        if proc.wait(timeout=30) != 0:
            raise RuntimeError("cat %s failed" % path)

    return last_byte(list(prefix) + ["cat", path], want, stop, link_on_stdout=True)


def counted(bench, run):
    """System calls of a run started under perf stat."""
    out = bench.path("perf-run")
    run(["perf", "stat", "-x,", "-e", PERF_EVENT, "-o", out, "--"])
    return perf_count(out)


SCREEN_SIZES = (("10 kB", 10_000), ("100 kB", 100_000), ("1 MB", 1 << 20), ("10 MB", 10 << 20))
# The most each size may take of cat's time (None: shown, no goal).
SCREEN_GOALS = {"1 MB": 1.5, "10 MB": 2.0}


def screen_file(bench, rounds=9):
    """The screen file the board shows at start (stop key "s"), made of the
    tree's real ANSI art repeated to each size: exec to its last byte at the
    caller, against cat of the same file into the same kind of link. Best
    of a few processes of each, door and cat in turn."""
    art = b""
    for name in (("board", "belvano.ans"), ("tests", "fixtures", "display", "ART.ANS")):
        with open(os.path.join(bench.source, *name), "rb") as f:
            art += f.read()
    for label, size in SCREEN_SIZES:
        data = (art * (size // len(art) + 1))[:size]
        path = bench.path("screen-%d.ans" % size)
        with open(path, "wb") as f:
            f.write(data)
        door = bench.make_door(screen=path)
        door_ms, cat_ms = [], []
        for _ in range(rounds):
            door_ms.append(door_last_byte(door, data))
            cat_ms.append(cat_last_byte(path, data))
        dv, bv = min(door_ms), min(cat_ms)
        goal = SCREEN_GOALS.get(label)
        bench.rows.append(("screen file %s, stop keys: exec to last byte" % label, dv, bv, "ms",
                           "<= %.1fx" % goal if goal else "-", dv <= goal * bv if goal else None))
        bench.notes.append("screen file %s: %d bytes of belvano.ans + ART.ANS repeated; best of %d; door "
                           "%.2f-%.2f ms, cat %.2f-%.2f ms" % (label, size, rounds, dv, max(door_ms), bv,
                                                              max(cat_ms)))
        if bench.perf and size == 1 << 20:
            kb = size / 1024
            door_calls = counted(bench, lambda p: door_last_byte(door, data, p))
            cat_calls = counted(bench, lambda p: cat_last_byte(path, data, p))
            bench.rows.append(("system calls per KB of the 1 MB screen file", door_calls / kb,
                               cat_calls / kb, "calls", "-", None))


# ---- saves ----

REPLY_CHOOSER = b"To RePLY A ReQUeST!"
THANKS = b"THaNx FoR THe MeSSAGe"
DOWN = b"\x1b[B"
RECORD, NAME_AT, REQUEST_AT, REPLY_AT, REPLY_SIZE, REPLIES = 555, 0, 27, 71, 44, 11
# A full board: 11 requests, each with three replies.
FULL_BOARD = [("Bench Sysop %d" % k, "bench request %d" % k, ["old reply %d.%d" % (k, j) for j in (1, 2, 3)])
              for k in range(1, 12)]
SAVE_NODES = (1, 20, 50, 200)
SAVE_GOAL = {20: 1.2, 200: 1.2}


def stored(text, capacity):
    b = text.encode("cp437")
    return bytes([len(b)]) + b + bytes(capacity - len(b))


def write_board(path, rows):
    """BELVANO.DAT from (name, request, replies) rows."""
    with open(path, "wb") as f:
        for name, request, replies in rows:
            f.write(stored(name, 26) + stored(request, 43) + b"".join(stored(r, 43) for r in replies) +
                    bytes(REPLY_SIZE * (REPLIES - len(replies))))


def read_board(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) % RECORD:
        raise RuntimeError("%s: %d bytes, not whole records" % (path, len(data)))
    rows = []
    for at in range(0, len(data), RECORD):
        rec = data[at:at + RECORD]

        def text(off):
            return rec[off + 1:off + 1 + rec[off]].decode("cp437")

        replies = []
        for j in range(REPLIES):
            if rec[REPLY_AT + REPLY_SIZE * j] == 0:
                break
            replies.append(text(REPLY_AT + REPLY_SIZE * j))
        rows.append((text(NAME_AT), text(REQUEST_AT), replies))
    return rows


def check_saves(path, reply_of, nodes, renames):
    """Every node's save done and merged: node i replied to request
    i mod 11 + 1, and a row keeps its newest 11 replies. Each save renames
    a new file over BELVANO.DAT once, so `renames` (counted as they
    happened) must be `nodes`. A row that took at most 8 new replies holds
    every one of them beside its 3 old ones; a row that took more holds 11
    of its own nodes' replies, each once. Nothing else may change."""
    if renames != nodes:
        raise RuntimeError("%s was replaced %d times for %d saves" % (path, renames, nodes))
    rows = read_board(path)
    if [(n, r) for n, r, _ in rows] != [(n, r) for n, r, _ in FULL_BOARD]:
        raise RuntimeError("%s: the requests changed: %r" % (path, rows))
    for k, (_, _, got) in enumerate(rows):
        new = [reply_of(i) for i in range(nodes) if i % len(FULL_BOARD) == k]
        old = FULL_BOARD[k][2]
        if len(old) + len(new) <= REPLIES:
            ok = sorted(got) == sorted(old + new)
        else:
            ok = len(got) == REPLIES and len(set(got)) == REPLIES and set(got) <= set(new)
        if not ok:
            raise RuntimeError("%s, row %d does not hold every save: %r" % (path, k + 1, got))


class Renames:
    """The moments at which a file was renamed over BELVANO.DAT in a
    directory (inotify), taken by a thread as they happen."""
    IN_MOVED_FROM, IN_MOVED_TO = 0x40, 0x80

    def __init__(self, directory):
        import ctypes
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        # The kernel folds an event into the last one still unread when the
        # two look alike (the rename's cookie is not compared), so two saves
        # in a row would count once: the new file's leaving comes between.
        watch = self.IN_MOVED_FROM | self.IN_MOVED_TO
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, directory.encode(), watch) < 0:
            raise RuntimeError("inotify: %s" % os.strerror(ctypes.get_errno()))
        self.times = []
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        import select
        import struct
        while not self.stop:
            if not select.select([self.fd], [], [], 0.05)[0]:
                continue
            buf = os.read(self.fd, 65536)
            now = time.perf_counter()
            at = 0
            while at + 16 <= len(buf):
                _, mask, _, length = struct.unpack_from("iIII", buf, at)
                name = buf[at + 16:at + 16 + length].rstrip(b"\0")
                at += 16 + length
                if mask & self.IN_MOVED_TO and name == b"BELVANO.DAT":
                    with self.lock:
                        self.times.append(now)

    def count(self):
        with self.lock:
            return len(self.times)

    def wait(self, n, timeout=60):
        deadline = time.time() + timeout
        while self.count() < n and time.time() < deadline:
            time.sleep(0.005)
        return self.count()

    def since(self, t0):
        with self.lock:
            return [(t - t0) * 1000 for t in self.times]

    def close(self):
        self.stop = True
        self.thread.join(timeout=5)
        os.close(self.fd)


def send_all(callers, keys_of, pause=0.15):
    """Key j to every caller, then a pause; `keys_of(i)` lists caller i's."""
    lists = [keys_of(i) for i in range(len(callers))]
    for j in range(max(len(x) for x in lists)):
        for c, x in zip(callers, lists):
            if j < len(x):
                c.sock.sendall(x[j])
        time.sleep(pause)


def release_all(callers, key):
    """The same key to every caller at once; the moment it began."""
    t0 = time.perf_counter()
    for c in callers:
        c.sock.sendall(key)
    return t0


def wait_all(callers, ats, pattern):
    return [c.wait_for(pattern, at, timeout=120) for c, at in zip(callers, ats)]


def quiet_all(callers, seconds=0.3, timeout=60):
    """Until nothing has come to any of the callers for `seconds`."""
    deadline = time.time() + timeout
    last, since = None, time.time()
    while time.time() < deadline:
        now = [len(c.data()) for c in callers]
        if now != last:
            last, since = now, time.time()
        elif time.time() - since >= seconds:
            return
        time.sleep(0.01)
    raise RuntimeError("the doors never went quiet")


def first_answers(callers, key, timeout=30):
    """`key` to every caller at once: the moment the first send began, and
    ms from then to each caller's first byte back, sorted."""
    marks = [len(c.data()) for c in callers]
    t0 = time.perf_counter()
    for c in callers:
        c.sock.sendall(key)
    got = {}
    while len(got) < len(callers):
        now = time.perf_counter()
        if now - t0 > timeout:
            raise RuntimeError("a door never answered")
        for i, c in enumerate(callers):
            if i not in got and len(c.data()) > marks[i]:
                got[i] = (now - t0) * 1000
        time.sleep(0.0002)
    return t0, sorted(got.values())


def door_saves(bench, nodes):
    """`nodes` doors on one full board, each replies to a request. The two
    moments at which the board may save, the reply's Enter and the menu's
    "SKiP THiS!", are each sent to all at once; the saves (renames of
    BELVANO.DAT) are timed from the release of the step they followed. The
    end of each save in ms after that release, in order, and ms from the
    replies' Enter to each door's first byte of the flash."""
    root = bench.path("saves%d" % (bench.count + 1))
    shared = os.path.join(root, "door")
    os.makedirs(shared)
    write_board(os.path.join(shared, "BELVANO.DAT"), FULL_BOARD)
    for i in range(nodes):
        bench.make_bbs(os.path.join(root, "bbs%d" % (i + 1)), node=i + 1)
    renames = Renames(shared)
    callers = []
    releases = []
    try:
        for i in range(nodes):
            b = os.path.join(root, "bbs%d" % (i + 1))
            callers.append(Caller([os.path.join(bench.build, "belvano"), "-D"],
                                  env=dict(door_env(b), BELVANO_DIR=shared), cwd=b))
        ats = wait_all(callers, [0] * nodes, MENU)
        quiet_all(callers)
        send_all(callers, lambda i: [LEFT, LEFT, ENTER])
        ats = wait_all(callers, ats, REPLY_CHOOSER)
        send_all(callers, lambda i: [DOWN] * (i % len(FULL_BOARD)) + [ENTER])
        ats = wait_all(callers, ats, MESSAGE_PROMPT)
        send_all(callers, lambda i: [("bench node %d" % i).encode()])
        quiet_all(callers)
        reply_t, flashes = first_answers(callers, ENTER)
        releases.append(reply_t)
        ats = wait_all(callers, ats, THANKS)
        send_all(callers, lambda i: [ENTER])
        ats = wait_all(callers, ats, MENU)
        send_all(callers, lambda i: [RIGHT, RIGHT])
        quiet_all(callers)
        releases.append(time.perf_counter())  # the renames so far came after the reply's Enter
        sel = selectors.DefaultSelector()
        for c in callers:
            sel.register(os.pidfd_open(c.proc.pid), selectors.EVENT_READ)
        releases.append(release_all(callers, ENTER))
        ended = 0
        while ended < nodes:
            events = sel.select(timeout=120)
            if not events:
                raise RuntimeError("the doors did not all end")
            for key, _ in events:
                sel.unregister(key.fd)
                os.close(key.fd)
                ended += 1
        sel.close()
        for c in callers:
            if c.proc.wait() != 0:
                raise RuntimeError("a door ended with %d" % c.proc.returncode)
        renames.wait(nodes, timeout=5)
    finally:
        for c in callers:
            c.kill()
        renames.close()
    reply_t, menu_t, exit_t = releases
    times = sorted(renames.since(0))
    # A board that saves each entry as it is accepted may save again as the
    # caller leaves (not when nobody saved since its own save); the saves
    # timed are those of the step that saved the entries, one for each
    # node: the first `nodes` after the reply's Enter when any came before
    # the menu was left, else those after the exit.
    at_reply = any(t < menu_t * 1000 for t in times)
    if not nodes <= len(times) <= 2 * nodes or (not at_reply and len(times) != nodes):
        raise RuntimeError("%d saves for %d nodes" % (len(times), nodes))
    origin = (reply_t if at_reply else exit_t) * 1000
    timed = [t - origin for t in times[:nodes]]
    check_saves(os.path.join(shared, "BELVANO.DAT"), lambda i: "bench node %d" % i, nodes, len(timed))
    bench.save_step = "the reply's Enter" if at_reply else "\"SKiP THiS!\""
    return sorted(timed), flashes


def baseline_saves(bench, nodes):
    d = bench.path("c-saves%d" % (bench.count + 1))
    bench.count += 1
    os.makedirs(d)
    write_board(os.path.join(d, "BELVANO.DAT"), FULL_BOARD)
    renames = Renames(d)
    try:
        out = subprocess.run([os.path.join(bench.build, "save_baseline"), d, str(nodes)], check=True,
                             capture_output=True, text=True, timeout=60).stdout
        renames.wait(nodes, timeout=5)
    finally:
        renames.close()
    check_saves(os.path.join(d, "BELVANO.DAT"), lambda i: "bench save %d" % i, nodes, renames.count())
    # Timed as the doors are: from the release to each rename.
    first = out.split("\n", 1)[0].split()
    if first[0] != "release":
        raise RuntimeError("save_baseline printed %r" % first)
    return sorted(t - float(first[1]) for t in renames.since(0))


def saves(bench, nodes, rounds):
    """A full board, `nodes` doors saving at the same moment, against the
    same file work in C (lock, read, write, flush, rename, flush of the
    directory) by as many processes released at once; the span from the
    release to the last save's end, best of `rounds`. Also the replies'
    Enter to each door's flash. Door and C take turns, so that a spell of
    load on the machine falls on both."""
    door_runs, flash_runs, base_runs = [], [], []
    for _ in range(rounds):
        saved, flashed = door_saves(bench, nodes)
        door_runs.append(saved)
        flash_runs.append(flashed)
        base_runs.append(baseline_saves(bench, nodes))
    worst_d, worst_b = [r[-1] for r in door_runs], [r[-1] for r in base_runs]
    dv, bv = min(worst_d), min(worst_b)
    goal = SAVE_GOAL.get(nodes)
    plural = "" if nodes == 1 else "s"
    bench.rows.append(("save, %d node%s at once, full board: to last save" % (nodes, plural),
                       dv, bv, "ms", "<= %.1fx" % goal if goal else "-", dv <= goal * bv if goal else None))
    bench.notes.append("saves, %d nodes: best of %d; door %.1f-%.1f ms (saved after %s), C %.1f-%.1f ms; "
                       "every save counted and found merged in BELVANO.DAT" %
                       (nodes, rounds, dv, max(worst_d), bench.save_step, bv, max(worst_b)))
    # The flash's first step lasts 130 ms: a wait well below it goes unseen
    # (the goal is set for 20 nodes).
    worst_f = [r[-1] for r in flash_runs]
    flash_goal = nodes == 20
    bench.rows.append(("reply, %d node%s at once: Enter to flash, worst" % (nodes, plural), min(worst_f), bv,
                       "ms", "< 100" if flash_goal else "-", min(worst_f) < 100 if flash_goal else None))
    bench.notes.append("replies' Enter to flash, %d nodes: best of %d; worst %.1f-%.1f ms; limit: the C saves" %
                       (nodes, rounds, min(worst_f), max(worst_f)))


def start_up(bench, rounds):
    """Exec to the door's first byte to the caller (no screen file; the
    first byte is the door start's clear screen, before every pause);
    against exec to the byte of a C program that writes one byte and ends,
    each started the same way, in turn. A third program takes its turn too:
    the start's file work alone in C (bench/start_files_baseline.c), which
    tells how much of the gap is the reading and locking the start must do."""
    d, b = bench.make_door(screen=None)
    writer = os.path.join(bench.build, "first_byte_baseline")
    files = [os.path.join(bench.build, "start_files_baseline"), b, d, "ENGLISH.RAL"]
    door_ms, base_ms, files_ms = [], [], []
    for _ in range(rounds):
        for argv, env, cwd, out in ((door_argv(d, ["-D"]), door_env(b), b, door_ms),
                                    ([writer], None, None, base_ms),
                                    (files, None, None, files_ms)):
            c = Caller(argv, env=env, cwd=cwd, direct=True)
            try:
                if not c.sock.recv(1):
                    raise RuntimeError("%s sent nothing" % argv[0])
                out.append((time.perf_counter() - c.t0) * 1000)
            finally:
                c.kill()
    dv, bv, fv = (statistics.median(x) for x in (door_ms, base_ms, files_ms))
    bench.rows.append(("start-up: exec to first byte (median of %d)" % rounds, dv, bv, "ms", "<= 1.2x",
                       dv <= 1.2 * bv))
    bench.rows.append(("start-up: against its file work alone in C", dv, fv, "ms", "-", None))
    bench.notes.append("start-up: the start's file work alone in C takes %.3f ms, %.2fx the one-byte writer"
                       % (fv, fv / bv))


def smaps_kb(pid):
    """Pss and Rss of a process, KB (/proc/PID/smaps_rollup)."""
    out = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Pss", "Rss"):
                out[key] = int(value.split()[0])
    return out["Pss"], out["Rss"]


def pss_by_mapping(pid):
    """A process's PSS by what is mapped, KB: its own program by
    permissions, each library, the heap, the stack, anonymous memory."""
    parts = {}
    exe = os.path.realpath("/proc/%d/exe" % pid)
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:
                path = fields[5] if len(fields) > 5 else ""
                if path == exe:
                    name = "own " + fields[1]
                elif path.startswith("/"):
                    name = os.path.basename(path).split(".so")[0] + " " + fields[1]
                else:
                    name = path or "anon"
            elif fields[0] == "Pss:":
                parts[name] = parts.get(name, 0) + int(fields[1])
    return ", ".join("%s %d" % (k, v) for k, v in sorted(parts.items(), key=lambda kv: -kv[1]) if v)


def program_layout(program):
    """Where the release layout puts a program's parts, as file offsets:
    {section: (start, end)} of the start's code and constants and of the
    rest, and the offset of its writable segment; None without the start
    order (another compiler, or BELVANO_START_ORDER off)."""
    out = subprocess.run(["readelf", "-SW", "-lW", program], check=True, capture_output=True, text=True).stdout
    sections = {}
    for m in re.finditer(r"\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+)", out):
        sections[m.group(1)] = (int(m.group(2), 16), int(m.group(2), 16) + int(m.group(3), 16))
    writable = [int(m.group(1), 16) for m in re.finditer(r"LOAD\s+0x([0-9a-f]+)\s+\S+\s+\S+\s+\S+\s+\S+\s+RW",
                                                         out)]
    if ".text.start_to_menu" not in sections or not writable:
        return None
    return sections, writable[0]


def program_pages(pid):
    """The file offsets of the pages of a process's own program file that
    are mapped in its memory (the present bit of /proc/PID/pagemap)."""
    exe = os.path.realpath("/proc/%d/exe" % pid)
    offsets = []
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/pagemap" % pid, "rb") as pagemap:
        for line in maps:
            fields = line.split()
            if len(fields) < 6 or fields[5] != exe:
                continue
            lo, hi = (int(x, 16) for x in fields[0].split("-"))
            pagemap.seek(lo // 4096 * 8)
            entries = pagemap.read((hi - lo) // 4096 * 8)
            for i in range((hi - lo) // 4096):
                if int.from_bytes(entries[8 * i:8 * i + 8], "little") >> 63:
                    offsets.append(int(fields[2], 16) + 4096 * i)
    return offsets


def start_span(bench, pid, program):
    """A note of how much of its file a door at the menu maps: the span of
    the code and constants a start touched (the kernel keeps such a file in
    64 KB folios), and whether code or constants outside the start order's
    were mapped, which says that board/start_order.ld is stale."""
    layout = program_layout(program)
    if layout is None:
        return
    sections, writable = layout
    pages = [o for o in program_pages(pid) if o < writable // 4096 * 4096]  # the rest is copied on write
    if not pages:
        return
    bench.notes.append("memory, the door's own file at the menu: %d KB of code and constants mapped, all within "
                       "its first %d KB" % (4 * len(pages), (max(pages) + 4096) // 1024))
    # The other constants are apart only where the start's have their own section.
    rest = (".text", ".rodata", ".rodata.runtime") if ".rodata.start_to_menu" in sections else (".text",)
    outside = sorted(set(name for name in rest if name in sections
                         for o in pages if sections[name][0] <= o < sections[name][1]))
    if outside:
        bench.notes.append("memory: a start mapped pages of %s, outside the start order's: board/start_order.ld "
                           "looks stale (python3 bench/start_order.py writes it again)" % " and ".join(outside))


# The peer door kit's figure where no peer is given to measure: taken on
# the machine where the goal was set, with `sleep` at 218 KB there.
PEER_PSS_KB = 311
PEER_SCREEN = b"Press any key to return to the BBS!"


def peer_door(bench):
    """The peer kit's simplest example door on a test BBS of its own, its
    caller on a socket pair as the door's is: the handle named in the
    DOOR32.SYS it reads from its working directory (make-bbs's RA files
    are there too, under names the peer does not look for)."""
    root = bench.path("peer%d" % (bench.count + 1))
    bbs = os.path.join(root, "bbs")
    os.makedirs(root)
    bench.make_bbs(bbs)
    program = os.path.join(root, "door")
    shutil.copy2(bench.peer, program)

    def drop_file(handle):
        with open(os.path.join(bbs, "door32.sys"), "w") as f:
            # comm type 2 (telnet socket), the handle, the rate, the BBS, the
            # caller's number, name and alias, security, minutes, ANSI, node.
            f.write("2\r\n%d\r\n38400\r\nBench BBS\r\n1\r\nBench Peer\r\nBench Peer\r\n100\r\n60\r\n"
                    "1\r\n1\r\n" % handle)

    return Caller([program], cwd=bbs, on_link=drop_file)


def memory_alone(bench, rounds=3):
    """One door alone at the menu (no other door of it running, so that
    nothing shares its pages), one `sleep` and, when given, the peer kit's
    example door alone at its first prompt: all running at once and read at
    the same moment, so that each has the same share of the C library's
    pages. The median of a few rounds."""
    door, base, peer = [], [], []
    for _ in range(rounds):
        d, b = bench.make_door()
        procs = [Caller(door_argv(d, ["-D"]), env=door_env(b), cwd=b)]
        s = subprocess.Popen(["sleep", "1000"], start_new_session=True)
        try:
            if bench.peer:
                procs.append(peer_door(bench))
            procs[0].wait_for(MENU)
            if bench.peer:
                procs[1].wait_for(PEER_SCREEN)
            for c in procs:
                c.quiet(0.5)
            door.append(smaps_kb(procs[0].proc.pid))
            base.append(smaps_kb(s.pid))
            if bench.peer:
                peer.append(smaps_kb(procs[1].proc.pid))
            if len(door) == rounds:
                parts = [("door", procs[0].proc.pid), ("sleep", s.pid)] + \
                    [("peer", c.proc.pid) for c in procs[1:]]
                for who, pid in parts:
                    bench.notes.append("memory, last round, PSS KB of the %s: %s" % (who, pss_by_mapping(pid)))
                start_span(bench, procs[0].proc.pid, os.path.join(d, "belvano"))
        finally:
            for c in procs:
                c.kill()
            s.kill()
            s.wait()

    def median(rows, i):
        return statistics.median(r[i] for r in rows)

    door_pss, door_rss = median(door, 0), median(door, 1)
    base_pss, base_rss = median(base, 0), median(base, 1)
    if bench.peer:
        peer_pss, peer_rss = median(peer, 0), median(peer, 1)
        bench.rows.append(("memory: PSS of one door alone, against the peer", door_pss, peer_pss, "KB",
                           "<= 1.0x", door_pss <= peer_pss))
        bench.rows.append(("memory: PSS of one door alone, against sleep", door_pss, base_pss, "KB", "-",
                           None))
        bench.notes.append("memory, one door alone: median of %d rounds; PSS door %s, peer %s, sleep %s KB; "
                           "RSS peer %d KB (%s)" % (
                               rounds, "/".join("%d" % r[0] for r in door), "/".join("%d" % r[0] for r in peer),
                               "/".join("%d" % r[0] for r in base), peer_rss, bench.peer))
    else:
        bench.rows.append(("memory: PSS of one door alone at the menu", door_pss, base_pss, "KB",
                           "<= %d" % PEER_PSS_KB, door_pss <= PEER_PSS_KB))
        bench.notes.append("memory, one door alone: no peer given (BELVANO_PEER_SOURCE), so the goal is the "
                           "peer's %d KB from another machine, where sleep had 218 KB; this machine's sleep "
                           "has %d KB" % (PEER_PSS_KB, base_pss))
    bench.rows.append(("memory: RSS of one door alone at the menu", door_rss, base_rss, "KB", "<= 1.2x",
                       door_rss <= 1.2 * base_rss))


def drawing(bench, processes=5):
    """The output pipeline inside one process, two ways: written in 128-byte
    write statements, and shown by DisplayFile with a stop key; against
    cat's own rate (first byte to last) into the same kind of link. Best of
    a few processes (three rounds each): a virtual machine's cores are not
    equally fast while other guests load the host, and a process keeps the
    core it started on. The spread is noted; cat, measured in the same
    processes, shows the same dips."""
    files = [os.path.join(bench.build, "ansi-art.ans"), os.path.join(bench.build, "plain-text.txt")]
    subprocess.run([sys.executable, os.path.join(bench.source, "bench", "make_test_files.py")] + files,
                   check=True)
    runs = {}  # name -> (size, [write seconds], [display seconds], [cat seconds])
    for _ in range(processes):
        out = subprocess.run([os.path.join(bench.build, "pipeline_bench"), "--raw"] + files, check=True,
                             capture_output=True, text=True, timeout=120).stdout
        for line, name in zip(out.splitlines(), ("1 MB ANSI file", "1 MB plain text")):
            _, size, write_s, display_s, cat_s = line.split()
            r = runs.setdefault(name, (int(size), [], [], []))
            r[1].append(float(write_s))
            r[2].append(float(display_s))
            r[3].append(float(cat_s))
    for name, (size, write_s, display_s, cat_s) in runs.items():
        mb = size / 1e6
        wv, dv, bv = mb / min(write_s), mb / min(display_s), mb / min(cat_s)
        bench.rows.append(("drawing, %s to a socket link" % name, wv, bv, "MB/s", ">= 100", wv >= 100))
        bench.rows.append(("drawing, %s, DisplayFile, stop keys" % name, dv, bv, "MB/s", "-", None))
        bench.notes.append("drawing, %s: best of %d processes; written %.0f-%.0f MB/s, shown %.1f-%.1f MB/s, "
                           "cat %.0f-%.0f MB/s" % (name, processes, mb / max(write_s), wv, mb / max(display_s),
                                                   dv, mb / max(cat_s), bv))


def peak_argv(out, argv):
    """`argv` run under GNU time, which writes its peak resident size in KB
    (the kernel's high-water mark, VmHWM at exit) to `out`. Its child is
    forked from time itself, not from this big interpreter, whose size a
    fork would carry into the figure."""
    return ["/usr/bin/time", "-f", "%M", "-o", out] + argv


def read_kb(path):
    with open(path) as f:
        return int(f.read().split()[-1])


def memory(bench):
    """A whole scripted session: request, reply, read, leave."""
    d, b = bench.make_door()
    door_out, base_out = os.path.join(d, "peak-door"), os.path.join(d, "peak-sleep")
    c = Caller(peak_argv(door_out, door_argv(d, ["-D"])), env=door_env(b), cwd=b)
    try:
        at = c.wait_for(MENU)
        c.quiet(0.3)
        c.send([LEFT] * 3 + [ENTER])
        at = c.wait_for(REQUEST_PROMPT, at)
        c.send([b"a benchmark request" + ENTER])
        at = c.wait_for(MENU, at)
        c.quiet(0.3)
        c.send([RIGHT, ENTER])
        at = c.wait_for(b"To RePLY A ReQUeST!", at)
        c.send([ENTER])
        at = c.wait_for(MESSAGE_PROMPT, at)
        c.send([b"a benchmark reply" + ENTER])
        at = c.wait_for(b"THaNx FoR THe MeSSAGe", at)
        c.send([ENTER])
        at = c.wait_for(MENU, at)
        c.quiet(0.3)
        c.send([RIGHT, ENTER])
        at = c.wait_for(b"To ReAD RePLYs!!", at)
        c.send([ENTER])
        at = c.wait_for(b"MSGs", at)
        c.quiet(0.3)
        c.send([ESC], pause=0.6)
        at = c.wait_for(MENU, at)
        c.quiet(0.3)
        c.send([RIGHT, ENTER])
        if c.proc.wait(timeout=30) != 0:
            raise RuntimeError("the session ended with %d" % c.proc.returncode)
    finally:
        c.kill()
    door_kb = read_kb(door_out)
    subprocess.run(peak_argv(base_out, ["sleep", "0.2"]), check=True, start_new_session=True)
    base_kb = read_kb(base_out)
    bench.rows.append(("memory: peak resident size of a session", door_kb / 1024, base_kb / 1024, "MB",
                       "-", None))




def report(bench):
    print()
    print("machine: %d cores (nproc), %s; load %s" % (os.cpu_count(), os.uname().release,
                                                      " ".join("%.2f" % x for x in os.getloadavg())))
    print("%-52s %11s %11s %8s %5s %8s %s" % ("figure", "Belvano", "limit", "ratio", "unit", "goal", ""))
    ok = True
    for name, door, base, unit, budget, within in bench.rows:
        mark = "" if within is None else ("ok" if within else "MISSED")
        ok = ok and within is not False
        print("%-52s %11.3f %11.3f %8s %5s %8s %s" % (name, door, base, ratio(door, base), unit, budget,
                                                       mark))
    for n in bench.notes:
        print("note:", n)
    return ok


def main():
    build, source = sys.argv[1], sys.argv[2]
    quick = "--quick" in sys.argv
    bench = Bench(build, source, quick)
    if "--peer" in sys.argv:
        bench.peer = os.path.abspath(sys.argv[sys.argv.index("--peer") + 1])
    try:
        bench.perf = perf_works(bench)
        if not bench.perf:
            bench.notes.append("perf cannot count system calls here: no system-call figures")
        print("load before: %s" % " ".join("%.2f" % x for x in os.getloadavg()), flush=True)
        steps = [
            ("screen file", lambda: screen_file(bench, 5 if quick else 9)),
            ("key to echo", lambda: key_echo(bench, 2000 if quick else 10000)),
        ]
        steps += [("saves, %d nodes" % n, lambda n=n: saves(bench, n, 1 if quick else 3))
                  for n in SAVE_NODES]
        steps += [
            ("start-up", lambda: start_up(bench, 20)),
            ("memory, one door alone", lambda: memory_alone(bench)),
            ("memory, a session", lambda: memory(bench)),
            ("idle, 1 door, -D", lambda: idle(bench, 1, False, 10 if quick else 30)),
            ("idle, 1 door, animation", lambda: idle(bench, 1, True, 5)),
            ("idle, 20 doors, -D", lambda: idle(bench, 20, False, 10 if quick else 30)),
        ]
        if "--all" in sys.argv:
            steps.append(("drawing", lambda: drawing(bench)))
        if "--only" in sys.argv:
            word = sys.argv[sys.argv.index("--only") + 1]
            steps = [s for s in steps if word in s[0]]
        for name, step in steps:
            t0 = time.time()
            print("running: %s" % name, flush=True)
            step()
            print("         %.1f s" % (time.time() - t0), flush=True)
        ok = report(bench)
    finally:
        bench.tmp.cleanup()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()
