"""The door on the socket a host names on DOOR32.SYS line 2, raw and
telnet, with no RA files; and a short EXITINFO.BBS, which never ends the
door silently. The whole caller session runs on each socket, and an RA
caller on another node then sees the request on the same board."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
from hosts import HostTest, door32_text  # noqa: E402


class SocketHandOffs(HostTest):
    def test_raw_socket_named_on_line_two(self):
        door = self.start("socket", ["--dropfile", "node3", "-D"],
                          lambda fd: door32_text("Jane Raw", "jr", fd, eol="\n", blank_12th=True))
        self.session_then_ra_node(door, "Jane Raw")

    def test_telnet_socket_named_on_line_two(self):
        door = self.start("telnet", ["3", "{fd}", "-D"],
                          lambda fd: door32_text("Jane Telnet", "jt", fd, minutes=546))
        self.session_then_ra_node(door, "Jane Telnet")

    def test_short_exitinfo_never_ends_silently(self):
        # Synchronet's DORINFO drop type writes a 903-byte EXITINFO.BBS.
        host = bbs.make_bbs(os.path.join(self.root, "host"), "--name", "Old Layout")
        record = os.path.join(host, "EXITINFO.BBS")
        with open(record, "r+b") as f:
            f.truncate(903)
        env = {k: v for k, v in os.environ.items() if k not in ("RA", "DOORLINK")}
        door_directory = bbs.door_dir(os.path.join(self.root, "door"))
        alone = subprocess.run([os.path.join(door_directory, "belvano"), "-D"], cwd=host, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual(alone.returncode, 100)
        self.assertIn(b"cannot read " + os.path.realpath(record).encode() +
                      b": the record is cut short (903 of 2363 bytes); for a host that writes "
                      b"DOOR32.SYS, name it with --dropfile", alone.stderr)
        # With DOOR32.SYS beside it the door runs on that, and the short
        # record stays as the host wrote it.
        door = self.start("socket", ["--dropfile", "node3", "-D"],
                          lambda fd: door32_text("Jane Short", "js", fd))
        try:
            door.wait_for(bbs.ANSI_MENU_READY)
            door.send(bbs.ENTER)
            self.assertEqual(door.wait_exit(), 0)
        finally:
            door.close()
        self.assertEqual(os.path.getsize(record), 903)


if __name__ == "__main__":
    unittest.main()
