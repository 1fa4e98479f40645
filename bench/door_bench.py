"""The door under load, each figure against a baseline measured in the same
run: idle cost, key-to-echo latency, drawing speed, start-up time and peak
memory. The doors are real `belvano` processes on test BBS directories, each
caller on a socket pair on this machine; every process started here is
killed before the next figure.

    door_bench.py BUILD_DIR SOURCE_DIR [--quick]
"""

import os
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
        self.build = build
        self.source = source
        self.quick = quick
        self.tmp = tempfile.TemporaryDirectory(prefix="belvano-bench-")
        self.rows = []  # (figure, door, baseline, unit, budget text, within)
        self.notes = []
        self.count = 0

    # ---- processes ----

    def make_door(self, with_screen=True, graphics="--ansi"):
        """A fresh door directory and test BBS; returns (door_dir, bbs_dir)."""
        self.count += 1
        root = os.path.join(self.tmp.name, "n%d" % self.count)
        door_dir, bbs_dir = os.path.join(root, "door"), os.path.join(root, "bbs")
        os.makedirs(door_dir)
        shutil.copy2(os.path.join(self.build, "belvano"), door_dir)
        if with_screen:
            shutil.copy2(os.path.join(self.source, "board", "belvano.ans"), door_dir)
        subprocess.run([os.path.join(self.build, "belvano-sysop"), "make-bbs", bbs_dir, "--name",
                        "Bench Caller %d" % self.count, "--remote", "38400", graphics],
                       check=True, capture_output=True, timeout=30)
        return door_dir, bbs_dir


class Caller:
    """One process with a caller on a socket pair; what it sends is kept by
    the reader thread (or read directly when `direct`)."""

    def __init__(self, argv, env=None, cwd=None, direct=False):
        door_end, self.sock = socket.socketpair()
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
    return "%.2fx" % (door / base) if base > 0 else "-"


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
    bench.rows.append((label + ": wake-ups/s (mean)", wake_d, wake_b, "/s",
                       "<= %.1f" % TICKS_PER_SECOND, wake_d <= TICKS_PER_SECOND))
    bench.rows.append((label + ": wake-ups/s (worst door)", wake_max, max(r[2] for r in base_part),
                       "/s", "<= %.1f" % TICKS_PER_SECOND, wake_max <= TICKS_PER_SECOND))


def timed_keys(c, keys, expected):
    """Round trips: key sent to its whole echo received, in microseconds;
    every echo must be exactly the expected bytes."""
    times = []
    sock = c.sock
    sock.settimeout(5)  # a lost echo fails the figure instead of hanging
    for k, want in zip(keys, expected):
        got = bytearray()
        t0 = time.perf_counter_ns()
        sock.sendall(k)
        while len(got) < len(want):
            chunk = sock.recv(65536)
            if not chunk:
                raise RuntimeError("the caller was hung up")
            got += chunk
        times.append((time.perf_counter_ns() - t0) / 1000)
        if bytes(got) != want:
            raise RuntimeError("echo %r, expected %r" % (bytes(got), want))
    return times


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


def key_echo(bench, count):
    """In the request field: 43 characters typed, 43 Backspaces, again; the
    echo of each key timed, against the echo baseline."""
    d, b = bench.make_door()
    c = Caller(door_argv(d, ["-D"]), env=door_env(b), cwd=b, direct=True)
    try:
        # Until the menu is up and quiet, then into the request form.
        got = bytearray()
        c.sock.settimeout(30)
        while MENU not in got:
            got += c.sock.recv(65536)
        c.sock.settimeout(None)
        recv_quiet(c.sock, 0.5)
        for k in [LEFT] * 3 + [ENTER]:
            c.sock.sendall(k)
            time.sleep(0.1)
        if REQUEST_PROMPT not in recv_quiet(c.sock, 0.5):
            raise RuntimeError("no request field")
        lap = [bytes([ord("a") + i % 26]) for i in range(43)] + [BACKSPACE] * 43
        # Two laps slowly, to learn each key's echo (the first starts from
        # the form's colours, every later one from the end of a lap); then
        # the timed laps.
        for _ in range(2):
            expected = []
            for k in lap:
                c.sock.sendall(k)
                expected.append(recv_quiet(c.sock, 0.05))
        keys = (lap * (count // len(lap) + 1))[:count]
        want = (expected * (count // len(lap) + 1))[:count]
        door_us = timed_keys(c, keys, want)
    finally:
        c.kill()
    e = Caller([os.path.join(bench.build, "echo_baseline")], direct=True)
    try:
        base_us = timed_keys(e, keys, keys)
    finally:
        e.kill()
    for name, p in (("median", 50), ("99th percentile", 99)):
        dv, bv = percentile(door_us, p), percentile(base_us, p)
        bench.rows.append(("key to echo, %s (%d keys)" % (name, count), dv, bv, "us",
                           "< 1000" if p == 99 else "-", dv < 1000 if p == 99 else None))


def drawing(bench, processes=5):
    """Best of a few processes (three rounds each): a virtual machine's
    cores are not equally fast while other guests load the host, and a
    process keeps the core it started on. The spread is noted; cat, measured
    in the same processes, shows the same dips."""
    files = [os.path.join(bench.build, "ansi-art.ans"), os.path.join(bench.build, "plain-text.txt")]
    subprocess.run([sys.executable, os.path.join(bench.source, "bench", "make_test_files.py")] + files,
                   check=True)
    runs = {}  # name -> (size, [door seconds], [cat seconds])
    for _ in range(processes):
        out = subprocess.run([os.path.join(bench.build, "pipeline_bench"), "--raw"] + files, check=True,
                             capture_output=True, text=True, timeout=120).stdout
        for line, name in zip(out.splitlines(), ("1 MB ANSI file", "1 MB plain text")):
            _, size, door_s, cat_s = line.split()
            r = runs.setdefault(name, (int(size), [], []))
            r[1].append(float(door_s))
            r[2].append(float(cat_s))
    for name, (size, door_s, cat_s) in runs.items():
        mb = size / 1e6
        dv, bv = mb / min(door_s), mb / min(cat_s)
        bench.rows.append(("drawing, %s to a socket link" % name, dv, bv, "MB/s", ">= 100", dv >= 100))
        bench.notes.append("drawing, %s: best of %d processes; door %.0f-%.0f MB/s, cat %.0f-%.0f MB/s"
                           % (name, processes, mb / max(door_s), dv, mb / max(cat_s), bv))


def start_up(bench, rounds):
    """Exec to the door's first byte to the caller (no screen file; the
    first byte is the door start's clear screen, before every pause);
    against exec of /bin/true to its exit."""
    d, b = bench.make_door(with_screen=False)
    door_ms, menu_ms = [], []
    for i in range(rounds):
        c = Caller(door_argv(d, ["-D"]), env=door_env(b), cwd=b, direct=True)
        try:
            c.sock.recv(1)
            door_ms.append((time.perf_counter() - c.t0) * 1000)
            got = bytearray()
            while i < 2 and MENU not in got:
                got += c.sock.recv(65536)
            if i < 2:
                menu_ms.append((time.perf_counter() - c.t0) * 1000)
        finally:
            c.kill()
    base_ms = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        subprocess.run(["/bin/true"], start_new_session=True)
        base_ms.append((time.perf_counter() - t0) * 1000)
    dv, bv = statistics.median(door_ms), statistics.median(base_ms)
    bench.rows.append(("start-up: exec to first byte (median of %d)" % rounds, dv, bv, "ms", "< 10",
                       dv < 10))
    # The screen's fixed pauses (700 ms after the screen file, the banner's
    # steps, the list's fade) come before the menu line.
    bench.notes.append("start-up to the menu line, pauses included: median %.0f ms" %
                       statistics.median(menu_ms))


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
                       "< 8", door_kb / 1024 < 8))


def report(bench):
    print()
    print("machine: %d cores (nproc), %s" % (os.cpu_count(), os.uname().release))
    print("%-52s %11s %11s %8s %5s %8s %s" % ("figure", "door", "baseline", "ratio", "unit", "budget", ""))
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
    seconds = 3 if quick else 10
    try:
        steps = [
            ("drawing", lambda: drawing(bench)),
            ("start-up", lambda: start_up(bench, 20)),
            ("key to echo", lambda: key_echo(bench, 2000 if quick else 10000)),
            ("memory", lambda: memory(bench)),
            ("idle, 1 door, -D", lambda: idle(bench, 1, False, seconds)),
            ("idle, 1 door, animation", lambda: idle(bench, 1, True, seconds)),
            ("idle, 50 doors, -D", lambda: idle(bench, 50, False, seconds)),
            ("idle, 50 doors, animation", lambda: idle(bench, 50, True, seconds)),
        ]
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
