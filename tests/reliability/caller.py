"""A scripted remote caller for the door, and the test BBS it calls.

The door runs as a BBS would start it: in the node's directory, with RA set
to the system directory and the caller on one end of a socket pair
(DOORLINK=socket:N). The door keeps BELVANO.DAT in its own program
directory, so every door started from one copy of the program shares one
board. The caller waits for the door's texts before it types, as a person
would, so that no key is taken by a screen that was not meant to get it."""

import os
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import time

LEFT, RIGHT, UP, DOWN = b"\x1b[D", b"\x1b[C", b"\x1b[A", b"\x1b[B"
ENTER = b"\r"
RECORD = 555
USERON_RECORD = 214
EXITINFO_SIZE = 2363

MENU = b"SKiP THiS!"
REQUEST_PROMPT = b"eNTER YoUR ReQUEST: "
MESSAGE_PROMPT = b"eNTER YoUR MeSSAGe: "
REPLY_CHOOSER = b"To RePLY A ReQUeST!"
THANKS = b"THaNx FoR THe MeSSAGe"
# Said instead of the thanks when the reply's request left the board meanwhile.
NOT_KEPT = b"that request has left the board; your reply could not be kept."


def short_string(text, cap):
    data = text.encode("cp437") if isinstance(text, str) else text
    data = data[:cap]
    return bytes([len(data)]) + data + bytes(cap - len(data))


def read_board(path):
    """BELVANO.DAT as rows of (name, request, [replies]); raises ValueError
    when the file is not whole records."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) % RECORD:
        raise ValueError("%s: %d bytes, not whole records" % (path, len(data)))
    rows = []
    for at in range(0, len(data), RECORD):
        rec = data[at:at + RECORD]

        def text(off, cap):
            return rec[off + 1:off + 1 + min(rec[off], cap)].decode("cp437")

        replies = []
        for i in range(11):
            off = 71 + 44 * i
            if rec[off] == 0:
                break
            replies.append(text(off, 43))
        rows.append((text(0, 26), text(27, 43), replies))
    return rows


def board_bytes(rows):
    out = b""
    for name, request, replies in rows:
        out += short_string(name, 26) + short_string(request, 43)
        out += b"".join(short_string(r, 43) for r in replies) + bytes(44 * (11 - len(replies)))
    return out


class Bbs:
    """A multi-node test system made by the sysop tool, and one copy of the
    door whose directory holds the shared BELVANO.DAT."""

    def __init__(self, root, door_bin, sysop_bin, nodes):
        self.root = root
        self.system = os.path.join(root, "bbs")
        self.door_dir = os.path.join(root, "door")
        os.makedirs(self.door_dir)
        self.door = os.path.join(self.door_dir, "belvano")
        shutil.copy(door_bin, self.door)
        screen = os.path.join(os.path.dirname(door_bin), "belvano.ans")
        if os.path.exists(screen):
            shutil.copy(screen, self.door_dir)
        self.sysop = sysop_bin
        # make-bbs writes a USERON.BBS holding its one node's caller: each
        # node's record is kept, so that every door finds its caller and with
        # it its node (a door whose caller is missing takes node 1).
        useron = os.path.join(self.system, "USERON.BBS")
        records = b""
        for node in range(1, nodes + 1):
            subprocess.run([sysop_bin, "make-bbs", self.system, "--force", "--multi-node", "--node", str(node),
                            "--remote", "38400", "--name", "Caller %d" % node],
                           check=True, capture_output=True)
            with open(useron, "rb") as f:
                records += f.read()[USERON_RECORD * (node - 1):USERON_RECORD * node]
        with open(useron, "wb") as f:
            f.write(records)
        # The doors offer their screens here, not beside other runs' doors
        # on the same nodes in the user's shared monitor directory.
        self.monitor_dir = os.path.join(root, "monitor")
        os.mkdir(self.monitor_dir, 0o700)

    def node_dir(self, node):
        return os.path.join(self.system, "NODE%d" % node)

    @property
    def board_path(self):
        return os.path.join(self.door_dir, "BELVANO.DAT")

    def start(self, node, args=("-D",), env=None, prefix=()):
        """Starts the door for the node's caller (under the `prefix` command,
        such as a tracer, when given); returns a Caller."""
        door_end, caller_end = socket.socketpair()
        environment = dict(os.environ, RA=self.system, DOORLINK="socket:%d" % door_end.fileno(),
                           BELVANO_MONITOR_DIR=self.monitor_dir)
        environment.pop("TERM", None)
        if env:
            environment.update(env)
        errors = tempfile.TemporaryFile()
        proc = subprocess.Popen(list(prefix) + [self.door] + list(args), cwd=self.node_dir(node), env=environment,
                                pass_fds=[door_end.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=errors,
                                start_new_session=True)
        door_end.close()
        return Caller(proc, caller_end, errors)


class Caller:
    """The far end of the link: what the door sent, and keys to send."""

    def __init__(self, proc, sock, errors):
        self.proc = proc
        self.errors = errors
        self.sock = sock
        self.received = bytearray()
        self.mark = 0
        self.closed = False

    def pump(self, timeout):
        """Takes what the door sent within `timeout` seconds; False at its end."""
        if self.closed:
            return False
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = self.sock.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.received += chunk
        return True

    def wait_for(self, text, timeout=30.0):
        """Waits until `text` arrives after the mark; moves the mark past it."""
        self.wait_for_first([text], timeout)

    def wait_for_first(self, texts, timeout=30.0):
        """Waits until one of `texts` arrives after the mark; moves the mark
        past the first to arrive; returns its index."""
        end = time.monotonic() + timeout
        while True:
            found = [(at, i) for i, at in enumerate(self.received.find(t, self.mark) for t in texts)
                     if at >= 0]
            if found:
                at, i = min(found)
                self.mark = at + len(texts[i])
                return i
            left = end - time.monotonic()
            if left <= 0 or not self.pump(min(left, 0.5)):
                if any(self.received.find(t, self.mark) >= 0 for t in texts):
                    continue
                raise AssertionError("no %r from the door (it sent %d bytes, last: %r)"
                                     % (b" or ".join(texts), len(self.received),
                                        bytes(self.received[-200:])))

    def send(self, *keys):
        for k in keys:
            self.sock.sendall(k)

    def add_request(self, text):
        """From the menu with the bar on SKiP THiS!: requests `text`; the bar
        stays on ReQUEST A FiLe."""
        self.send(LEFT, LEFT, LEFT, ENTER)
        self.wait_for(REQUEST_PROMPT)
        self.send(text.encode("cp437"), ENTER)
        self.wait_for(MENU)

    def add_reply(self, row, text, bar_at=3):
        """From the menu with the bar `bar_at` items left of SKiP THiS!:
        replies `text` to board row `row`; the bar stays on RePLY. False
        when the door said the reply could not be kept: its request had
        left the board meanwhile."""
        self.send(*([LEFT] * (3 - bar_at) if bar_at < 3 else [RIGHT] * (bar_at - 3)))
        self.send(ENTER)
        self.wait_for(REPLY_CHOOSER)
        self.send(*([DOWN] * (row - 1)), ENTER)
        self.wait_for(MESSAGE_PROMPT)
        self.send(text.encode("cp437"), ENTER)
        kept = self.wait_for_first([THANKS, NOT_KEPT]) == 0
        if kept:
            self.send(ENTER)
        self.wait_for(MENU)
        return kept

    def leave(self, bar_at):
        self.send(*([RIGHT] * (bar_at - 1)), ENTER)

    def hang_up(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def finish(self, timeout=60.0):
        """Reads until the door closes the link and ends; its exit status."""
        end = time.monotonic() + timeout
        while self.pump(0.2) and time.monotonic() < end:
            pass
        try:
            status = self.proc.wait(max(end - time.monotonic(), 1.0))
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
            raise AssertionError("the door did not end")
        finally:
            self.sock.close()
        return status

    def stderr(self):
        """What the door wrote on standard error (read once)."""
        if self.errors.closed:
            return ""
        self.errors.seek(0)
        text = self.errors.read().decode(errors="replace")
        self.errors.close()
        return text


def exitinfo_changes(before, after):
    """Offsets at which two EXITINFO.BBS images differ."""
    return [i for i in range(max(len(before), len(after)))
            if i >= len(before) or i >= len(after) or before[i] != after[i]]


def time_fields(record):
    return struct.unpack_from("<h", record, 721)[0], struct.unpack_from("<H", record, 1293)[0]
