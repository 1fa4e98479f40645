"""The door on standard input and output as hosts hand them over, with
DOOR32.SYS and no RA files: a pseudo-terminal left in line mode with
Ctrl-S/Ctrl-Q flow control (the host's socket left open in the door too),
and plain pipes. The whole caller session runs in each, and an RA caller on
another node then sees the request on the same board."""

import os
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hosts import HostTest, door32_text  # noqa: E402

CTRL_S = b"\x13"


class StdioHandOffs(HostTest):
    def test_cooked_pty_with_flow_control_node_and_socket_arguments(self):
        # As a host that runs doors on a pty (in line mode, IXON on) and
        # passes "<node> <socket>", the door in the host's root directory.
        door = self.start("pty", ["3", "{fd}", "-D"], lambda fd: door32_text("Jane Pty", "jp", fd))
        # Ctrl-S as soon as the door speaks: the rest of the screen, the
        # banner and the menu still arrive (a terminal with IXON on would
        # send nothing more until Ctrl-Q).
        door.wait_for(b"\x1b[")
        door.send(CTRL_S, pause=0)
        stopped_at = door.mark()
        door.wait_for(b"SKiP THiS!", stopped_at)
        door.quiet(0.4)
        after = door.mark() - stopped_at
        print("bytes after the caller's Ctrl-S: %d" % after, file=sys.stderr)
        # The banner and the menu line alone (they follow the screen file
        # after a pause of 700 ms) are over 400 bytes.
        self.assertGreater(after, 400)
        # The same terminal, in the same mode, once the door has gone.
        slave = door.slave
        self.session_then_ra_node(door, "Jane Pty")
        mode = termios.tcgetattr(slave)
        self.assertTrue(mode[0] & termios.IXON and mode[3] & termios.ICANON)
        door.close_terminal()

    def test_stdio_pipes_and_the_handle(self):
        door = self.start("pipes", ["-H", "-D", "--dropfile=node3/DOOR32.SYS"],
                          lambda fd: door32_text("Jane Pipes", "Janie", -1, minutes=3600))
        self.session_then_ra_node(door, "Janie")


if __name__ == "__main__":
    unittest.main()
