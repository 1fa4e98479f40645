"""A telnet caller who floods the door with option requests it must refuse
(`IAC WILL TERMINAL-TYPE`, `IAC DO NAWS`, 200 MB of them) on a connection
the door accepted itself (listen:) and on one it inherited (telnet:N). The
caller reads what comes back, so the whole flood goes through; the door's
peak memory stays within a few MB of what it was before, and the door
still answers keys afterwards."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import bbs

FLOOD = b"\xff\xfb\x18\xff\xfd\x1f" * 50000  # 300 KB a piece
TOTAL = 200 * 1000 * 1000
GROWTH_KB = 4 * 1024  # "a few MB"


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Caller:
    """Reads everything the door sends, in a thread, keeping only the tail."""

    def __init__(self, sock):
        self.sock = sock
        self.tail = bytearray()
        self.total = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                chunk = self.sock.recv(1 << 20)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.total += len(chunk)
                self.tail = (self.tail + chunk)[-4096:]

    def wait_for(self, pattern, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if pattern in self.tail:
                    self.tail.clear()
                    return
            time.sleep(0.02)
        raise AssertionError("no %r from the door" % pattern)


def start(root, link):
    os.makedirs(root)
    bbs_dir = bbs.make_bbs(os.path.join(root, "bbs"), "--name", "Jane Doe",
                           "--remote", "38400", "--ansi")
    door = bbs.door_dir(os.path.join(root, "door"))
    # The sanitizers' quarantine of freed memory is not the door's memory.
    env = dict(os.environ, RA=bbs_dir,
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=1")
    pass_fds = []
    if link == "listen":
        port = free_port()
        env["DOORLINK"] = "listen:127.0.0.1:%d" % port
    else:
        door_end, sock = socket.socketpair()
        env["DOORLINK"] = "telnet:%d" % door_end.fileno()
        pass_fds = [door_end.fileno()]
    log = open(os.path.join(root, "door.out"), "wb")
    proc = subprocess.Popen([os.path.join(door, "belvano"), "-D"], cwd=bbs_dir, env=env,
                            pass_fds=pass_fds, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    if link == "listen":
        for _ in range(500):
            try:
                sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                sock.settimeout(None)
                break
            except OSError:
                time.sleep(0.02)
        else:
            raise AssertionError("nobody listens on %d" % port)
    else:
        door_end.close()
    return proc, sock, log


def flood(tmp, link, result):
    """Starts the door on `link`, floods it once the board is up; fills
    `result` with the peak memory before and after and whether keys still
    work."""
    proc, sock, log = start(os.path.join(tmp, link), link)
    try:
        caller = Caller(sock)
        caller.wait_for(b"SKiP THiS!")
        time.sleep(0.3)
        result["before"] = status_kb(proc.pid, "VmHWM")
        sent, started = 0, time.time()
        sock.settimeout(60)
        while sent < TOTAL:
            sock.sendall(FLOOD)
            sent += len(FLOOD)
        result["seconds"] = time.time() - started
        result["peak"] = status_kb(proc.pid, "VmHWM")
        result["answered"] = caller.total
        # Still a door: a key is answered.
        sock.sendall(bbs.LEFT)
        caller.wait_for(b"SKiP THiS!")
        result["alive"] = proc.poll() is None
    except Exception as e:  # reported by the test, not lost in the thread
        result["error"] = repr(e)
    finally:
        proc.kill()
        proc.wait()
        sock.close()
        log.close()


class TelnetFloodKeepsMemoryFlat(unittest.TestCase):
    def test_accepted_and_inherited_connections(self):
        tmp = tempfile.mkdtemp(prefix="belvano-flood-")
        try:
            links = ["listen", "telnet"]
            results = {link: {} for link in links}
            threads = [threading.Thread(target=flood, args=(tmp, link, results[link])) for link in links]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for link in links:
                with self.subTest(link):
                    r = results[link]
                    self.assertNotIn("error", r)
                    self.assertLess(r["peak"] - r["before"], GROWTH_KB,
                                    "peak memory grew from %d to %d kB" % (r["before"], r["peak"]))
                    self.assertGreater(r["answered"], 0)
                    self.assertTrue(r["alive"])
                    print("%s: %d MB in %.1f s, peak memory %d kB before, %d kB after" %
                          (link, TOTAL // 1000000, r["seconds"], r["before"], r["peak"]))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
