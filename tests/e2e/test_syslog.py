"""When standard error is the caller's (inetd hands the door its connection as
0, 1 and 2), what the sysop must read goes to the system log: the door's own
"kestra: ..." lines and an external program's error text, never the caller.
The door runs in a mount namespace of its own with a listener bound over
/dev/log; every datagram it sends is checked whole (but for the time stamp)."""
import os
import re
import shutil
import socket
import subprocess
import sys

import pytest

from kestra_e2e import KESTRA, Caller, finish, make_bbs

EMBEDDED_COMMAND = 1496  # CONFIG.RA: Ctrl-X codes run programs

# Runs argv in the namespace unshare made, with /dev/log bound to the socket:
# when /dev has no /dev/log to bind over, a tmpfs takes /dev's place with each
# of its entries bound back (so /dev/null and the rest stay as they were) and
# an empty file as the mount point.
IN_NAMESPACE = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
MS_BIND, MS_REC = 4096, 16384
def mount(source, target, fstype, flags):
    if libc.mount(source.encode() if source else None, target.encode(), fstype.encode() if fstype else None,
                  flags, None) != 0:
        sys.exit("mount %s on %s: %s" % (source, target, os.strerror(ctypes.get_errno())))
sock, scratch, argv = sys.argv[1], sys.argv[2], sys.argv[3:]
if not os.path.lexists("/dev/log"):
    real = os.path.join(scratch, "dev")
    os.mkdir(real)
    mount("/dev", real, None, MS_BIND | MS_REC)
    mount("tmpfs", "/dev", "tmpfs", 0)
    for name in os.listdir(real):
        path, target = os.path.join(real, name), os.path.join("/dev", name)
        if os.path.islink(path):
            os.symlink(os.readlink(path), target)
            continue
        if os.path.isdir(path):
            os.mkdir(target)
        else:
            open(target, "w").close()
        mount(path, target, None, MS_BIND | MS_REC)
    open("/dev/log", "w").close()
mount(sock, "/dev/log", None, MS_BIND)
os.execv(argv[0], argv)
"""

STAMP = re.compile(rb"^<(\d+)>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d (.*)$", re.S)


def namespaces_work():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "true"], stderr=subprocess.DEVNULL).returncode == 0


pytestmark = pytest.mark.skipif(not namespaces_work(), reason="needs a mount namespace (root and unshare -m)")


class SysLog:
    """A datagram socket where syslog(3) sends, bound in the test's directory."""

    def __init__(self, tmp):
        self.scratch = str(tmp / "ns")
        os.mkdir(self.scratch)
        self.path = str(tmp / "log.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)

    def argv(self, argv):
        return ["unshare", "-m", sys.executable, "-c", IN_NAMESPACE, self.path, self.scratch] + argv

    def lines(self, want, timeout=15):
        """The first want datagrams as (priority, text after the time stamp),
        then any more that are there already."""
        got = []
        self.sock.settimeout(timeout)
        try:
            while len(got) < want:
                got.append(self.sock.recv(65536))
            self.sock.settimeout(0.2)
            while True:
                got.append(self.sock.recv(65536))
        except socket.timeout:
            pass
        parsed = []
        for datagram in got:
            m = STAMP.match(datagram)
            assert m, datagram
            parsed.append((int(m.group(1)), m.group(2)))
        return parsed

    def close(self):
        self.sock.close()


def inetd_connection():
    """A TCP connection as inetd has it: the door's end and the caller's port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    return listener


def env_for(**values):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRA_") and k not in ("RA", "COMSPEC")}
    env["KESTRA_CONSOLE"] = "none"
    env.update(values)
    return env


def test_wrong_ra_under_inetd_is_told_to_the_system_log_and_the_caller_gets_nothing(tmp_path):
    log = SysLog(tmp_path)
    here, system = tmp_path / "node", tmp_path / "system"
    here.mkdir()
    system.mkdir()
    listener = inetd_connection()
    client = socket.create_connection(listener.getsockname())
    door_end, _ = listener.accept()
    listener.close()
    try:
        proc = subprocess.Popen(log.argv([KESTRA]), cwd=here, env=env_for(RA=str(system), KESTRA_LINE="telnetd-fd:0"),
                                stdin=door_end, stdout=door_end, stderr=door_end)
        door_end.close()
        assert proc.wait(timeout=30) == 0
        client.settimeout(10)
        received = b""
        while True:
            chunk = client.recv(4096)
            if not chunk:
                break
            received += chunk
        assert received == b""
        cause = "no CONFIG.RA in %s/ (the start-up directory) nor in %s/ (RA=%s)" % (
            os.path.realpath(here), os.path.realpath(system), system)
        assert log.lines(1) == [(8 + 3, b"kestra[%d]: kestra: %s" % (proc.pid, cause.encode()))]
    finally:
        client.close()
        log.close()


def test_a_programs_standard_error_under_inetd_goes_to_the_system_log_not_to_the_caller(tmp_path):
    log = SysLog(tmp_path)
    bbs = make_bbs(tmp_path / "bbs", "--remote", "--ansi")
    with open(os.path.join(bbs, "CONFIG.RA"), "r+b") as f:
        f.seek(EMBEDDED_COMMAND)
        f.write(b"\x01")
    program = os.path.join(bbs, "complain.sh")
    with open(program, "w") as f:
        f.write("#!/bin/sh\necho 'cannot find the game data' >&2\necho 'giving up' >&2\n")
    os.chmod(program, 0o755)
    # The menu's screen file runs the program before the menu shows.
    with open(os.path.join(bbs, "door", "KESTRA.ANS"), "wb") as f:
        f.write(b"\x18" + program.encode() + b"|")
    listener = inetd_connection()
    env = env_for(RA=bbs, KESTRA_DRIVE_C=bbs, KESTRA_HOME=os.path.join(bbs, "door"), KESTRA_LINE="telnetd-fd:0")
    caller = None
    proc = None
    try:
        caller = Caller(listener.getsockname()[1])
        door_end, _ = listener.accept()
        proc = subprocess.Popen(log.argv([KESTRA]), cwd=bbs, env=env, stdin=door_end, stdout=door_end, stderr=door_end)
        door_end.close()
        caller.wait_for("YOUR SEX")
        caller.send(b"\x1b")
        assert finish(proc) == 0
        caller.pump(1.0)
        assert b"game data" not in caller.data and b"giving up" not in caller.data
        tag = b"kestra[%d]: " % proc.pid
        assert log.lines(2) == [(8 + 4, tag + b"cannot find the game data"), (8 + 4, tag + b"giving up")]
    finally:
        listener.close()
        if caller:
            caller.close()
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()


def test_stdio_line_with_the_sysops_standard_error_gets_the_cause_there_not_in_the_system_log(tmp_path):
    log = SysLog(tmp_path)
    bbs = make_bbs(tmp_path / "bbs", "--remote")
    door = os.path.join(bbs, "door")
    os.remove(os.path.join(door, "KESTRA.CFG"))
    err_path = tmp_path / "door.err"
    caller, door_end = socket.socketpair()
    try:
        with open(err_path, "wb") as err:
            proc = subprocess.Popen(log.argv([KESTRA]), cwd=bbs,
                                    env=env_for(RA=bbs, KESTRA_DRIVE_C=bbs, KESTRA_HOME=door, KESTRA_LINE="stdio"),
                                    stdin=door_end, stdout=door_end, stderr=err)
        door_end.close()
        caller.settimeout(1)
        while True:  # the caller's side is read, so the door never waits on it
            try:
                if not caller.recv(65536):
                    break
            except socket.timeout:
                if proc.poll() is not None:
                    break
        assert proc.wait(timeout=30) == 2
        lines = err_path.read_bytes().decode().split("\n")
        assert re.fullmatch(r"Runtime error 2 at [0-9A-F]{4}:[0-9A-F]{4}\.", lines[0]), lines
        cfg = os.path.realpath(os.path.join(door, "KESTRA.CFG"))
        assert lines[1:] == ["kestra: %s: no such file (looked for any case spelling)" % cfg, ""], lines
        assert log.lines(0, timeout=0.5) == []
    finally:
        caller.close()
        log.close()
