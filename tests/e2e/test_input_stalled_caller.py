"""A caller who stops reading cannot hold the node: the real program, the
caller on a socket pair who reads the board and then reads nothing more, so
that what the door sends afterwards never leaves. Each way of ending the
call (the sysop's Alt-Q, Alt-H while that end waits for the output, SIGTERM,
SIGHUP, the time limit, inactivity) ends the door within the output wait's
bound with errorlevel 0 and the caller's record written back; while the
door waits for the output, a sysop attaching the monitor gets the screen.
The time limit and inactivity run on a faster clock (faketime)."""

import glob
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import bbs

MENU = b"SKiP THiS!"
ALT_Q, ALT_H = b"\x00\x10", b"\x00\x23"  # PC keys as the monitor sends them
EXIT_TIME = 1307  # ExitTime in EXITINFO.BBS: length byte, then HH:MM
BOUND = 3.0       # the output wait's floor: little is queued
SLACK = 3.0       # start-up of a sanitizer build, a loaded machine
FAKETIME_LIB = next(iter(glob.glob("/usr/lib/*/faketime/libfaketime.so.1")), "")

# name, make-bbs options, faketime rate, what ends the call, log line
CASES = [
    ("Alt-Q", [], None, "alt-q", None),
    ("Alt-H once the end has started", [], None, "alt-q then alt-h", None),
    ("SIGTERM", [], None, "sigterm", b"Door terminated by signal."),
    ("SIGHUP", [], None, "sighup", b"Carrier lost."),
    ("time limit", ["--minutes", "1"], "x10", "wait", None),
    ("inactivity", [], "x60", "wait", b"Keyboard inactivity timeout. User disconnected."),
]


def monitor_connect(path, timeout=2.0):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.settimeout(timeout)
    s.connect(path)
    return s


def first_frame(s):
    """The first message of the monitor after its hello: a frame ('F'), or
    None in time."""
    try:
        m = s.recv(8192)
        if m[:1] == b"H":
            m = s.recv(8192)
    except socket.timeout:
        return None
    return m[:1] if m else None


class Node:
    """One door with a caller who stops reading once the board is up."""

    def __init__(self, root, options, rate):
        os.makedirs(root)
        self.bbs = bbs.make_bbs(os.path.join(root, "bbs"), "--name", "Jane Doe",
                                "--remote", "38400", "--ansi", *options)
        self.exitinfo = os.path.join(self.bbs, "EXITINFO.BBS")
        with open(self.exitinfo, "r+b") as f:  # emptied: the write-back fills it
            f.seek(EXIT_TIME)
            f.write(b"\0" * 6)
        self.monitor_dir = os.path.join(root, "monitor")
        os.mkdir(self.monitor_dir, 0o700)
        door = bbs.door_dir(os.path.join(root, "door"))
        door_end, self.caller = socket.socketpair()
        env = dict(os.environ, RA=self.bbs, DOORLINK="socket:%d" % door_end.fileno(),
                   BELVANO_MONITOR_DIR=self.monitor_dir)
        if rate:
            env.update(LD_PRELOAD=FAKETIME_LIB, FAKETIME="+0 " + rate,
                       ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        self.log = open(os.path.join(root, "door.out"), "wb")
        self.started = time.time()
        self.proc = subprocess.Popen(
            [os.path.join(door, "belvano"), "-D"], cwd=self.bbs, env=env,
            pass_fds=[door_end.fileno()], stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=self.log)
        door_end.close()

    def read_board_then_stop(self):
        bbs.recv_until(self.caller, MENU)
        bbs.recv_quiet(self.caller, 0.3)
        # From here on nothing is read: the menu's redraw stays queued.
        self.caller.sendall(bbs.LEFT)

    def monitor_path(self):
        return glob.glob(os.path.join(self.monitor_dir, "node1-*.sock"))[0]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.caller.close()
        self.log.close()


def run_case(tmp, case, results):
    name, options, rate, how, _ = case
    r = results[name] = {}
    node = Node(os.path.join(tmp, "n%d" % CASES.index(case)), options, rate)
    try:
        node.read_board_then_stop()
        time.sleep(0.2)
        r["trigger"] = time.time()
        if how.startswith("alt-q"):
            m = monitor_connect(node.monitor_path())
            first_frame(m)
            m.send(ALT_Q)
            if how.endswith("alt-h"):
                time.sleep(0.5)
                m.send(ALT_H)
            time.sleep(0.2)
            m.close()
        elif how == "sigterm":
            node.proc.send_signal(signal.SIGTERM)
        elif how == "sighup":
            node.proc.send_signal(signal.SIGHUP)
        if how != "wait":
            # While the door waits for the output, the monitor is served.
            time.sleep(0.3)
            if node.proc.poll() is None:
                m = monitor_connect(node.monitor_path())
                r["frame"] = first_frame(m)
                m.close()
        try:
            r["rc"] = node.proc.wait(timeout=40)
        except subprocess.TimeoutExpired:
            r["rc"] = "still running after 40 s"
        r["ended"] = time.time()
        r["started"] = node.started
        with open(node.exitinfo, "rb") as f:
            f.seek(EXIT_TIME)
            r["exit_time"] = f.read(6)
        log_path = os.path.join(node.bbs, "RA.LOG")
        r["log"] = b""
        if os.path.exists(log_path):
            with open(log_path, "rb") as f:
                r["log"] = f.read()
    except Exception as e:  # reported by the test, not lost in the thread
        r["error"] = repr(e)
    finally:
        node.close()


class StalledCallerEndsWithinTheBound(unittest.TestCase):
    def test_every_end_path(self):
        tmp = tempfile.mkdtemp(prefix="belvano-stalled-")
        try:
            have_faketime = bool(FAKETIME_LIB)
            cases = [c for c in CASES if not c[2] or have_faketime]
            results = {}
            threads = [threading.Thread(target=run_case, args=(tmp, c, results)) for c in cases]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for name, _, rate, how, log_line in CASES:
                with self.subTest(name):
                    if name not in results:
                        self.skipTest("faketime is not installed")
                    r = results[name]
                    self.assertNotIn("error", r)
                    self.assertEqual(r["rc"], 0)
                    if rate:
                        self.assertLess(r["ended"] - r["started"], 20)
                    else:
                        self.assertLess(r["ended"] - r["trigger"], BOUND + SLACK)
                    self.assertEqual(r["exit_time"][:1], b"\x05", "EXITINFO.BBS not written back")
                    self.assertRegex(r["exit_time"][1:].decode("ascii", "replace"), r"^\d\d:\d\d$")
                    if log_line:
                        self.assertIn(log_line, r["log"])
                    if "frame" in r:
                        self.assertEqual(r["frame"], b"F", "no monitor frame while the output waited")
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
