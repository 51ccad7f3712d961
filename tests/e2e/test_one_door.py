"""One door per node and one per console, and the causes a sysop is told.

A second door on a node that a door is running on tells its caller that the
node is busy, tells the sysop, touches no file and ends; the first door's
session goes on and is stored. A second door on a terminal that a door shows
its screen on runs without a console, and the terminal is given back as it
was. A missing KESTRA.ANS, a CONFIG.RA of another version and a log that
cannot be written each get a line naming the file and the cause."""
import os
import re
import shutil
import socket
import subprocess
import time

import pytest

from kestra_e2e import KESTRA, Caller, finish, free_port, make_bbs, put_string, read_exitinfo, USER, wait_until

BUSY = b"This node is in use by another caller. Please try again later.\r\n"
HANDLE = USER + 266
NAME = USER + 0
MULTI_LINE = 1538


def snapshot(top):
    """Every file under top with its contents and modification time."""
    files = {}
    for root, dirs, names in os.walk(top):
        for d in dirs:
            files[os.path.join(root, d)] = None
        for n in names:
            p = os.path.join(root, n)
            with open(p, "rb") as f:
                files[p] = (f.read(), os.stat(p).st_mtime_ns)
    return files


def clean_env(bbs, **values):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRA_") and k not in ("RA", "COMSPEC")}
    env.update(RA=bbs, KESTRA_DRIVE_C=bbs, KESTRA_HOME=os.path.join(bbs, "door"), KESTRA_CONSOLE="none", **values)
    return env


def door_on_connection(bbs):
    """A caller connects and the door is started on the accepted connection,
    as inetd (wait=no) and systemd (Accept=yes) start it: every caller in the
    same node directory."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        caller = Caller(listener.getsockname()[1])
        conn, _ = listener.accept()
    with conn:
        env = clean_env(bbs, KESTRA_LINE="telnet-fd:%d" % conn.fileno())
        door = subprocess.Popen([KESTRA], cwd=bbs, env=env, pass_fds=[conn.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return door, caller


def test_a_second_door_on_a_node_tells_its_caller_and_touches_nothing(tmp_path):
    bbs = make_bbs(tmp_path / "bbs", "--remote")
    with open(os.path.join(bbs, "CONFIG.RA"), "r+b") as f:
        f.seek(MULTI_LINE)
        f.write(b"\x01")  # the node's own activity file, which a second door must not remove
    activity = os.path.join(bbs, "UserDoes.1")
    first, caller1 = door_on_connection(bbs)
    second = caller2 = None
    try:
        caller1.wait_for("YOUR SEX")
        wait_until("the activity file", lambda: os.path.exists(activity))
        before = snapshot(bbs)

        second, caller2 = door_on_connection(bbs)
        caller2.pump(30)  # until the door closes the connection
        assert bytes(caller2.data) == BUSY
        assert finish(second) == 0
        assert second.stdout.read() == b""
        assert second.stderr.read().decode() == (
            "kestra: %s/: another door is running on this node (it holds %s/KESTRA.LCK); this caller was told the node"
            " is in use\n" % (bbs, bbs))
        assert snapshot(bbs) == before

        # The first caller's session goes on: a new handle is stored, and the end hands the node back.
        expected = read_exitinfo(bbs)
        caller1.send(b"\x1b[B")
        caller1.pump(0.3)
        caller1.send(b"\r")
        caller1.wait_for("." * 18)
        caller1.send(b"Neo\r")
        wait_until("the handle stored", lambda: read_exitinfo(bbs)[HANDLE:HANDLE + 4] == b"\x03Neo")
        caller1.send(b"\x1b")
        assert finish(first) == 0
        put_string(expected, HANDLE, "Neo", 35)
        after = read_exitinfo(bbs)
        assert after[:1307] == expected[:1307] and after[1315:] == expected[1315:]  # all but WriteTime
        assert not os.path.exists(activity)
        assert first.stderr.read() == b""

        # Once the first door has ended, the node takes a door again.
        third, caller3 = door_on_connection(bbs)
        caller3.wait_for("YOUR SEX")
        caller3.send(b"\x1b")
        assert finish(third) == 0
        caller3.close()
    finally:
        for caller in (caller1, caller2):
            if caller:
                caller.close()
        for proc in (first, second):
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()


CONSOLE_SCRIPT = """stty -g > before.txt
(cd {bbs1} && env {env1} {kestra} 2> {dir}/err1.txt; echo $? > {dir}/rc1.txt) &
while [ ! -e go ]; do sleep 0.1; done
(cd {bbs2} && env {env2} {kestra} 2> {dir}/err2.txt; echo $? > {dir}/rc2.txt)
wait
stty -g > after.txt
exec sleep 600
"""


def door_env(bbs, port):
    return "RA=%s KESTRA_DRIVE_C=%s KESTRA_HOME=%s/door KESTRA_LINE=telnet:127.0.0.1:%d KESTRA_ACCEPT_TIMEOUT=30" % (
        bbs, bbs, bbs, port)


@pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")
def test_a_second_door_on_a_console_runs_without_it_and_the_terminal_comes_back(tmp_path):
    # Two nodes, one terminal: both doors find the pane as their controlling terminal.
    bbs1 = make_bbs(tmp_path / "bbs1", "--remote")
    bbs2 = make_bbs(tmp_path / "bbs2", "--remote")
    record = read_exitinfo(bbs2)
    put_string(record, NAME, "SECOND CALLER", 35)
    with open(os.path.join(bbs2, "EXITINFO.BBS"), "wb") as f:
        f.write(record)
    port1, port2 = free_port(), free_port()
    work = str(tmp_path)
    with open(os.path.join(work, "run.sh"), "w") as f:
        f.write(CONSOLE_SCRIPT.format(bbs1=bbs1, bbs2=bbs2, kestra=KESTRA, dir=work, env1=door_env(bbs1, port1),
                                      env2=door_env(bbs2, port2)))
    socket_name = "kestra-one-door-%d" % os.getpid()
    env = dict(os.environ, LC_ALL="C.UTF-8")
    for name in ("TMUX", "KESTRA_CONSOLE", "KESTRA_LINE_CHARSET"):
        env.pop(name, None)

    def tmux(*args):
        return subprocess.run(["tmux", "-L", socket_name, "-f", "/dev/null", *args], env=env, check=True,
                              capture_output=True, timeout=30).stdout.decode("utf-8", "replace")

    def read(name):
        try:
            with open(os.path.join(work, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "doors", "-c", work, "env TERM=xterm sh run.sh")
    callers = []
    try:
        tty = tmux("display-message", "-p", "-t", "doors", "#{pane_tty}").strip()
        before = wait_until("before.txt", lambda: read("before.txt"))
        caller1 = Caller(port1)
        callers.append(caller1)
        caller1.wait_for("YOUR SEX")
        wait_until("the first door on the console", lambda: "DEMO CALLER" in tmux("capture-pane", "-p", "-t", "doors"))

        open(os.path.join(work, "go"), "w").close()
        caller2 = Caller(port2)
        callers.append(caller2)
        caller2.wait_for("SECOND CALLER")
        caller2.pump(0.5)
        screen = tmux("capture-pane", "-p", "-t", "doors")
        assert "DEMO CALLER" in screen and "SECOND CALLER" not in screen, screen

        # The first caller leaves first; the second door still runs.
        caller1.send(b"\x1b")
        assert wait_until("the first door's end", lambda: read("rc1.txt")) == b"0\n"
        caller2.send(b"\x1b")
        assert wait_until("the second door's end", lambda: read("rc2.txt")) == b"0\n"
        after = wait_until("after.txt", lambda: read("after.txt"))
        assert after == before
        def causes(name):
            return [line for line in read(name).decode().splitlines() if line.startswith("kestra:")]
        assert causes("err1.txt") == []
        assert causes("err2.txt") == [
            "kestra: %s: another door is showing its screen on this terminal; this door runs without a console"
            " (as with KESTRA_CONSOLE=none)" % tty]
    finally:
        for caller in callers:
            caller.close()
        subprocess.run(["tmux", "-L", socket_name, "kill-server"], env=env, capture_output=True)


def start_up(bbs):
    return subprocess.run([KESTRA], cwd=bbs, env=clean_env(bbs), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60)


def session(bbs, hang_up=False):
    """A caller's session up to the menu, ended by Escape or by hanging up."""
    door, caller = door_on_connection(bbs)
    try:
        caller.wait_for("YOUR SEX")
        if not hang_up:
            caller.send(b"\x1b")
    finally:
        caller.close()
        finish(door)
    return subprocess.CompletedProcess(door.args, door.returncode, door.stdout.read(), door.stderr.read())


def missing_frame(tmp):
    bbs = make_bbs(tmp / "bbs", "--remote")
    os.remove(os.path.join(bbs, "door", "KESTRA.ANS"))
    proc = session(bbs)
    return proc, ("kestra: %s/door/KESTRA.ANS: no such file (looked for any case spelling), the menu is drawn without"
                  " its frame\n" % bbs).encode()


def config_version(version, cause):
    def run(tmp):
        bbs = make_bbs(tmp / "bbs")
        path = os.path.join(bbs, "CONFIG.RA")
        with open(path, "r+b") as f:
            if version is None:
                f.truncate(1)
            else:
                f.write(version.to_bytes(2, "little"))
        proc = start_up(bbs)
        return proc, " \u25a0 Incompatible Remote Access version\n".encode() + (
            "kestra: %s: %s\n" % (path, cause)).encode()
    return run


def log_unwritable(tmp):
    # The caller hangs up: "Carrier lost." is the one line the log should get.
    bbs = make_bbs(tmp / "bbs", "--remote")
    os.mkdir(os.path.join(bbs, "KESTRA.LOG"))
    proc = session(bbs, hang_up=True)
    # The line that was not written carries the time it was made at.
    return proc, re.compile(re.escape(b"Unable to write to log file C:\\KESTRA.LOG (error 5): > ") +
                            rb"\d\d-[A-Z][a-z]{2} \d\d:\d\d:\d\d " + re.escape((
                                "RA01 Carrier lost.\nkestra: %s/KESTRA.LOG: Is a directory (log file C:\\KESTRA.LOG);"
                                " log lines are not written\n" % bbs).encode()))


CAUSES = [
    ("KESTRA.ANS missing", missing_frame),
    ("CONFIG.RA of an older version", config_version(0x190, "version 0x0190, this door reads 0x0200 and later")),
    ("CONFIG.RA too short for a version",
     config_version(None, "only 1 byte long, too short to hold a version (this door reads 0x0200 and later)")),
    ("log cannot be written", log_unwritable),
]


@pytest.mark.parametrize("name,run", CAUSES, ids=[c[0] for c in CAUSES])
def test_each_cause_is_named_with_the_file_beside_the_designs_own_text(tmp_path, name, run):
    proc, want = run(tmp_path)
    assert proc.returncode == 0, proc.stderr
    if isinstance(want, re.Pattern):
        assert want.fullmatch(proc.stderr), proc.stderr
    else:
        assert proc.stderr == want
