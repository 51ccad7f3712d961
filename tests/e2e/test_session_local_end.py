"""A local session as the sysop sees it: a hang-up signal still hands the
session back in order, and the DOS shell talks to the sysop's terminal even
when the door's own standard input and output are elsewhere."""
import os
import signal
import subprocess
import time

import pytest

from kestra_e2e import KESTRA, Tmux, have, make_bbs, read_exitinfo, read_log


def multi_line(bbs):
    # The activity file then tells when the door is up.
    with open(os.path.join(bbs, "CONFIG.RA"), "r+b") as f:
        f.seek(1538)
        f.write(b"\x01")
    return os.path.join(bbs, "UserDoes.1")


def test_hangup_signal_ends_a_local_session_with_the_record_stored(tmp_path):
    bbs = make_bbs(tmp_path / "bbs")  # BaudRate 0: a local session, no carrier to watch
    activity = multi_line(bbs)
    with open(os.path.join(bbs, "EXITINFO.BBS"), "r+b") as f:
        f.seek(1307)
        f.write(b"\x05--:--")  # WriteTime, so the store is seen
    env = {k: v for k, v in os.environ.items() if k not in ("KESTRA_LINE", "COMSPEC")}
    env.update({"RA": bbs, "KESTRA_DRIVE_C": bbs, "KESTRA_HOME": os.path.join(bbs, "door"), "KESTRA_CONSOLE": "none"})
    door = subprocess.Popen([KESTRA], cwd=bbs, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        while not os.path.exists(activity) and time.monotonic() < deadline and door.poll() is None:
            time.sleep(0.05)
        assert os.path.exists(activity), "the door did not start"
        door.send_signal(signal.SIGHUP)
        assert door.wait(timeout=30) == 0
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
    after = read_exitinfo(bbs)
    assert after[1307] == 5 and after[1310] == ord(":") and after[1308:1313] != b"--:--"
    assert not os.path.exists(activity)
    assert read_log(bbs).endswith(" Carrier lost.\r\n")


@pytest.mark.skipif(not have("tmux"), reason="needs tmux")
def test_dos_shell_reads_the_sysops_terminal(tmp_path):
    bbs = make_bbs(tmp_path / "bbs")
    marker = os.path.join(str(tmp_path), "shell-read")
    shell = os.path.join(str(tmp_path), "shell.sh")
    with open(shell, "w") as f:
        f.write("#!/bin/sh\nprintf 'type a line: '\nread line\nprintf '%%s' \"$line\" > %s\n" % marker)
    os.chmod(shell, 0o755)
    env = "RA=%s KESTRA_DRIVE_C=%s KESTRA_HOME=%s/door COMSPEC=%s" % (bbs, bbs, bbs, shell)
    # The door's own standard input and output are not the terminal.
    cmd = "cd %s && %s %s </dev/null >%s/door.out 2>&1; echo EXIT=$?; sleep 60" % (bbs, env, KESTRA, tmp_path)
    tmux = Tmux(tmp_path, cmd, env={"TERM": "xterm-256color"})
    try:
        tmux.wait_for("[F9]=Help")
        tmux.keys("M-j")
        tmux.wait_for("type a line:")
        tmux.keys("hello sysop", "Enter")
        deadline = time.monotonic() + 20
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.05)
        tmux.wait_for("[F9]=Help")
        with open(marker) as f:
            assert f.read() == "hello sysop"
        tmux.keys("Escape")
        tmux.wait_for("EXIT=0")
    finally:
        tmux.kill()
