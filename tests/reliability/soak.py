"""Caller sessions one after another, on a few nodes at once, with scripted
and random callers: keys of every kind, garbage bytes, hang-ups at random
moments. Checked after every session: the door ended by itself with
errorlevel 0 and wrote nothing on standard error (no sanitizer report, no
complaint), EXITINFO.BBS is 2363 bytes and differs from the one the BBS
wrote only in the fields the door may change (time used and left moved
minute for minute, exit time, status page, language number), nothing is
left in the node's directory. Checked all along:
BELVANO.DAT is always whole records and loads. Checked over the run: the
door's open descriptors and memory at the menu do not grow.

    python3 soak.py BELVANO_BIN BELVANO_SYSOP [SESSIONS] [LANES]

SOAK_SEED makes a run repeatable. Prints a summary; exits 1 on a failure."""

import collections
import os
import random
import re
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caller  # noqa: E402

ALLOWED = set(range(721, 723)) | set(range(1293, 1295)) | set(range(1307, 1313)) | {2263, 1156}
KEYS = [caller.LEFT, caller.RIGHT, caller.UP, caller.DOWN, caller.ENTER, b"\x1b", b"\x08", b" ",
        b"a", b"Z", b"`", b"\x7f", b"\x00", b"\xff", b"\x1b[", b"\x1b[1;5D", b"\x16\x01\x1f", b"\x0b@"]


class Monitor(threading.Thread):
    """Reads BELVANO.DAT over and over while the sessions run."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.reads = 0
        self.failures = []
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                rows = caller.read_board(self.path)
                if len(rows) > 11:
                    self.failures.append("%d rows stored" % len(rows))
                self.reads += 1
            except FileNotFoundError:
                pass
            except ValueError as e:
                self.failures.append(str(e))
            time.sleep(0.01)


def fd_kind(link):
    try:
        target = re.sub(r"\[\d+\]", "[]", os.readlink(link))
        # /tmp/#N: an unnamed temporary file, such as the door's standard error.
        return re.sub(r"#\d+", "#", target).removesuffix(" (deleted)")
    except OSError:
        return "(closed while looked at)"


def proc_numbers(pid):
    """(open descriptors, resident kB, what the descriptors are) of a running
    process, or None. What each is: its link in /proc without inode numbers
    (they differ from door to door), e.g. "socket:[]", "pipe:[]" or a file's
    path."""
    try:
        fd_dir = "/proc/%d/fd" % pid
        kinds = sorted(fd_kind(os.path.join(fd_dir, n)) for n in os.listdir(fd_dir))
        with open("/proc/%d/status" % pid) as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        return len(kinds), rss, kinds
    except (OSError, StopIteration):
        return None


def random_burst(rng):
    out = b""
    for _ in range(rng.randint(1, 12)):
        if rng.random() < 0.25:
            out += bytes(rng.randrange(256) for _ in range(rng.randint(1, 24)))
        else:
            out += rng.choice(KEYS)
    return out


def scripted(c, rng, stats):
    """A caller who does what the board offers, then leaves."""
    c.wait_for(caller.MENU, timeout=60)
    stats.append(proc_numbers(c.proc.pid))
    bar = 1
    for _ in range(rng.randint(0, 2)):
        c.add_request("soak %d %s" % (rng.randrange(10 ** 6), "x" * rng.randint(0, 30)))
        bar = 4
    for _ in range(rng.randint(0, 2)):
        c.add_reply(1 + rng.randrange(3), "re %d" % rng.randrange(10 ** 6), bar_at=bar)
        bar = 3
    c.leave(bar)


def chaotic(c, rng, stats):
    """A caller who types anything, sends garbage, and hangs up at a random
    moment (maybe before the door is up)."""
    if rng.random() < 0.5:
        try:
            c.wait_for(caller.MENU, timeout=60)
            stats.append(proc_numbers(c.proc.pid))
        except AssertionError:
            pass
    else:
        end = time.monotonic() + rng.uniform(0, 2.5)
        while time.monotonic() < end and c.pump(0.05):
            pass
    for _ in range(rng.randint(0, 6)):
        try:
            c.send(random_burst(rng))
        except OSError:
            break
        end = time.monotonic() + rng.uniform(0, 0.4)
        while time.monotonic() < end and c.pump(0.05):
            pass
    c.hang_up()


def check_exitinfo(before, after):
    if len(after) != caller.EXITINFO_SIZE:
        return "EXITINFO.BBS is %d bytes" % len(after)
    changed = [i for i in caller.exitinfo_changes(before, after) if i not in ALLOWED]
    if changed:
        return "EXITINFO.BBS changed at %s" % changed[:10]
    used0, left0 = caller.time_fields(before)
    used1, left1 = caller.time_fields(after)
    if used0 + left0 != used1 + left1:
        return "minutes not moved one for one: used %d->%d, left %d->%d" % (used0, used1, left0, left1)
    return None


def lane(bbs, node, sessions, seed, results, stats):
    record_path = os.path.join(bbs.node_dir(node), "EXITINFO.BBS")
    with open(record_path, "rb") as f:
        original = f.read()
    node_files = set(os.listdir(bbs.node_dir(node)))
    for i in sessions:
        rng = random.Random(seed * 100003 + i)
        with open(record_path, "wb") as f:
            f.write(original)
        args = ["-D"] if rng.random() < 0.9 else []
        c = bbs.start(node, args)
        kind = "scripted" if rng.random() < 0.35 else "chaotic"
        error = None
        try:
            (scripted if kind == "scripted" else chaotic)(c, rng, stats)
        except (AssertionError, OSError) as e:
            error = "%s caller: %s" % (kind, e)
            c.hang_up()
        start = time.monotonic()
        try:
            status = c.finish(timeout=60)
        except AssertionError as e:
            status, error = None, error or str(e)
        stderr = c.stderr()
        with open(record_path, "rb") as f:
            written = f.read()
        problems = [p for p in (
            error,
            None if status == 0 else "exit status %r" % status,
            "sanitizer: " + stderr[-400:] if ("Sanitizer" in stderr or "runtime error" in stderr) else
            # A door on its own node has nothing to say there (not even that
            # it could not offer its screen).
            "standard error: " + stderr[-400:].rstrip() if stderr else None,
            check_exitinfo(original, written),
            None if set(os.listdir(bbs.node_dir(node))) == node_files else
            "node directory now %s" % sorted(set(os.listdir(bbs.node_dir(node))) ^ node_files),
        ) if p]
        results.append((i, node, kind, time.monotonic() - start, problems))


def main():
    door_bin, sysop_bin = sys.argv[1:3]
    sessions = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    lanes = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    seed = int(os.environ.get("SOAK_SEED", str(int(time.time()))))
    own_fds = len(os.listdir("/proc/self/fd"))
    began = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="belvano-soak-") as root:
        bbs = caller.Bbs(root, door_bin, sysop_bin, lanes)
        with open(bbs.board_path, "wb") as f:
            f.write(caller.board_bytes([("Soak", "stored %d" % k, []) for k in range(3)]))
        monitor = Monitor(bbs.board_path)
        monitor.start()
        results, stats = [], []
        threads = [threading.Thread(target=lane, args=(bbs, n, range(n - 1, sessions, lanes), seed, results, stats))
                   for n in range(1, lanes + 1)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        monitor.stop.set()
        monitor.join()
        board = caller.read_board(bbs.board_path)
        leftovers = sorted(set(os.listdir(bbs.door_dir)) - {"belvano", "belvano.ans", "BELVANO.DAT", "BELVANO.LCK"})
    elapsed = time.monotonic() - began
    failed = [r for r in results if r[4]]
    samples = [s for s in stats if s]
    fds = [s[0] for s in samples]
    rss = [s[1] for s in samples]
    tenth = max(len(rss) // 10, 1)
    first, last = statistics.median(rss[:tenth]), statistics.median(rss[-tenth:])
    kinds = {k: sum(1 for r in results if r[2] == k) for k in ("scripted", "chaotic")}
    print("soak: %d sessions on %d nodes in %.0f s (seed %d): %d scripted, %d chaotic"
          % (len(results), lanes, elapsed, seed, kinds["scripted"], kinds["chaotic"]))
    print("soak: BELVANO.DAT read %d times while the sessions ran; %d rows at the end"
          % (monitor.reads, len(board)))
    print("soak: door at the menu, %d samples: descriptors %d..%d, resident kB median %d (first tenth) %d (last tenth), max %d"
          % (len(samples), min(fds), max(fds), first, last, max(rss)))
    print("soak: harness descriptors %d at start, %d at the end" % (own_fds, len(os.listdir("/proc/self/fd"))))
    problems = []
    if failed:
        problems += ["session %d (node %d, %s): %s" % (i, n, k, "; ".join(p)) for i, n, k, _, p in failed[:20]]
    if monitor.failures:
        problems += ["BELVANO.DAT unreadable: %s" % m for m in monitor.failures[:10]]
    if leftovers:
        problems.append("left beside the board: %s" % leftovers)
    if max(fds) != min(fds):
        fewest, most = (collections.Counter(next(s[2] for s in samples if s[0] == n))
                        for n in (min(fds), max(fds)))
        problems.append("descriptors at the menu vary: %d..%d (only with %d: %s; only with %d: %s)"
                        % (min(fds), max(fds), max(fds), sorted((most - fewest).elements()),
                           min(fds), sorted((fewest - most).elements())))
    if last > first * 1.2:
        problems.append("memory at the menu grew from %d to %d kB" % (first, last))
    if len(os.listdir("/proc/self/fd")) > own_fds:
        problems.append("the harness leaks descriptors")
    for p in problems:
        print("soak: FAIL " + p)
    print("soak: %s (%d of %d sessions failed)" % ("FAILED" if problems else "passed", len(failed), len(results)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
