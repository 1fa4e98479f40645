"""The door started exactly as two hosts start it, from the README's own
entries: Envy (and Talisman) execute the README's wrapper script with the
node number as the only argument, no shell, on a raw pseudo-terminal, with
door32.sys in <temp path>/<node>/; WWIV runs its chain line through
bash -c with the telnet socket inherited and the time left in seconds on
line 9, and the sysop's status line shows the host's minutes. And a door
directory the doors' user cannot write: the caller is told the door cannot
start, instead of a blank screen."""

import os
import re
import socket
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
from hosts import HostDoor, HostTest  # noqa: E402

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
INSTALLED = "/opt/belvano/door/belvano"
F1 = b"\x1bOP"


def readme_block(section, first_line):
    """The fenced block of README section `section` whose first line starts
    with `first_line`: what the sysop types."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    part = text[text.index("### " + section + "\n"):]
    part = part[:part.find("\n### ", 1)]
    for block in re.findall(r"```\n(.*?)```", part, re.S):
        if block.startswith(first_line):
            return block
    raise AssertionError("no block %r in README section %r" % (first_line, section))


def lines(values, eol):
    return (eol.join(values) + eol).encode()


class HostStarts(HostTest):
    def test_envy_runs_the_readme_wrapper_with_the_node_alone(self):
        door_directory = bbs.door_dir(os.path.join(self.root, "door"))
        envy = os.path.join(self.root, "envy")  # the directory Envy runs in
        temp = os.path.join(envy, "tmp")
        # Door::createDropfiles: CR LF, comm type 0, the socket, the minutes.
        drop = os.path.join(temp, "2", "door32.sys")

        def door32(fd):
            return lines(["0", str(fd), "38400", "Envy 0.1-6c10b02", "5", "Jane Envy", "jenvy",
                          "10", "15", "1", "2"], "\r\n")

        wrapper = os.path.join(door_directory, "envy-belvano")
        script = readme_block("Envy and Talisman", "#!/bin/sh")
        self.assertEqual(len(script.strip().split("\n")), 2)
        with open(wrapper, "w") as f:
            f.write(script.replace(INSTALLED, os.path.join(door_directory, "belvano"))
                    .replace("/home/bbs/envy/tmp", temp))
        os.chmod(wrapper, stat.S_IRWXU)
        # A test BBS left in Envy's directory, another node's file and a
        # stray one where the door starts: none of them is taken.
        bbs.make_bbs(envy, "--name", "Old Caller")
        for other in (os.path.join(temp, "1", "door32.sys"), os.path.join(envy, "door32.sys")):
            os.makedirs(os.path.dirname(other), exist_ok=True)
            with open(other, "wb") as f:
                f.write(lines(["0", "9", "38400", "Envy", "1", "Other Caller", "o", "10", "15",
                               "1", "1"], "\r\n"))
        # execvp(script, [script, node]): no shell, the host's environment
        # without DOORLINK, the pty raw on both ends.
        door = HostDoor(door_directory, envy, [], "pty", door32, command=[wrapper, "2"],
                        door32_path=drop, raw_pty=True)
        self.session_then_ra_node(door, "Jane Envy", drop_dir=os.path.join(temp, "2"))
        with open(os.path.join(door_directory, "door.log"), "rb") as f:
            said = f.read()
        self.assertIn(b"Drop file: " + drop.encode() + b" (--dropfile) is taken, not " +
                      os.path.realpath(os.path.join(envy, "EXITINFO.BBS")).encode() + b" nor " +
                      os.path.join(envy, "door32.sys").encode() + b"\n", said)

    def test_wwiv_chain_through_bash_shows_the_hosts_minutes(self):
        door_directory = bbs.door_dir(os.path.join(self.root, "door"))
        wwiv = os.path.join(self.root, "wwiv")
        drop = os.path.join(wwiv, "e", "1", "temp", "door32.sys")

        # CreateDoor32SysDropFile: LF, comm type 0, "WWIV 5.9.0", 60 x 253.
        def door32(fd):
            return lines(["0", str(fd), "38400", "WWIV 5.9.0", "1", "Jane Wwiv", "JANE", "10",
                          str(60 * 253), "1", "1"], "\n")

        chain = readme_block("WWIV", "DOORLINK=").strip()
        line = chain.replace(INSTALLED, os.path.join(door_directory, "belvano")).replace("%E", drop)
        door = HostDoor(door_directory, wwiv, [], "telnet", door32, command=["/bin/bash", "-c", line],
                        door32_path=drop, terminal=True)
        try:
            door.wait_for(b"SKiP THiS!")
            # F1 at the door's own terminal: page 1 of the status line.
            os.write(door.local_master, F1)
            rows = door.wait_local("253 mins")
            self.assertIn("Jane Wwiv", rows[23])
            self.assertEqual(rows[24][22:30], "253 mins")
            door.send(bbs.ENTER)
            self.assertEqual(door.wait_exit(), 0)
        finally:
            door.close()

    def test_a_read_only_door_directory_is_told_to_the_caller(self):
        door_directory = bbs.door_dir(os.path.join(self.root, "door"))
        host = os.path.join(self.root, "host")
        os.makedirs(os.path.join(host, "node3"))
        monitor = os.path.join(self.root, "monitor")
        os.makedirs(monitor, mode=0o700)
        host_end, caller = socket.socketpair()
        with open(os.path.join(host, "node3", "door32.sys"), "wb") as f:
            f.write(lines(["2", str(host_end.fileno()), "38400", "Magicka 0.10", "1", "Jane Doe",
                           "jd", "20", "45", "1", "3"], "\r\n"))
        # Root writes into a read-only directory all the same: run as nobody.
        user = None
        if os.geteuid() == 0:
            os.chmod(self.root, 0o755)
            bbs.give_to_nobody(self.root)
            user = bbs.as_nobody
        os.chmod(door_directory, 0o555)
        env = {k: v for k, v in os.environ.items() if k not in ("RA", "DOORLINK")}
        env.update(DOORLINK="telnet:door32", BELVANO_MONITOR_DIR=monitor)
        try:
            done = subprocess.run([os.path.join(door_directory, "belvano"), "3",
                                   str(host_end.fileno())], cwd=host, env=env,
                                  pass_fds=[host_end.fileno()], preexec_fn=user,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            host_end.close()
            said = bbs.recv_until(caller, b"Please tell the sysop.")
        finally:
            caller.close()
            os.chmod(door_directory, 0o755)
        self.assertEqual(done.returncode, 103)
        self.assertIn(b"cannot create " + os.path.join(door_directory, "BELVANO.DAT").encode() +
                      b": Permission denied", done.stderr)
        self.assertIn(b"Sorry, the door cannot start now (error 103). Please tell the sysop.", said)


if __name__ == "__main__":
    unittest.main()
