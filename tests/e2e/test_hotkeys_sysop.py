"""The sysop's hotkeys and status line end to end: the door in tmux (the
sysop's console) with a remote caller on a telnet socket, or a local login."""
import os
import struct
import time

import pytest

from kestra_e2e import (KESTRA, Caller, Tmux, free_port, have, make_bbs, read_exitinfo, read_log, u16, USER)

pytestmark = pytest.mark.skipif(not have("tmux"), reason="needs tmux")

SECURITY, MINUTES_USED, TIME_REMAINING, STATUS_PAGE = USER + 450, USER + 480, 1293, 2263
LOCKOUT_TEXT = "Sorry, but your access to this system has been suspended by the sysop."


def s16(record, offset):
    return struct.unpack_from("<h", record, offset)[0]


def door_in_tmux(tmp_path, bbs, remote_port=None, extra=""):
    env = "RA=%s KESTRA_DRIVE_C=%s KESTRA_HOME=%s/door KESTRA_ACCEPT_TIMEOUT=30 %s" % (bbs, bbs, bbs, extra)
    if remote_port is not None:
        env += " KESTRA_LINE=telnet:127.0.0.1:%d" % remote_port
    cmd = "cd %s && %s %s; echo EXIT=$?; sleep 60" % (bbs, env, KESTRA)
    return Tmux(tmp_path, cmd, env={"TERM": "xterm-256color"})


def first_line(directory, name):
    """First line of a file whose name matches without regard to case, as the BBS's files do."""
    for entry in os.listdir(directory):
        if entry.upper() == name:
            with open(os.path.join(directory, entry), "rb") as f:
                return f.read().split(b"\r\n")[0].strip()
    raise AssertionError("no %s in %s" % (name, directory))


def wait_any(tmux, texts, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        screen = tmux.capture()
        if any(t in screen for t in texts):
            return screen
        time.sleep(0.1)
    raise AssertionError("did not see any of %r in the pane:\n%s" % (texts, tmux.capture()))


def test_remote_call_security_paging_noise_pages_and_lock_out(tmp_path):
    bbs = make_bbs(tmp_path / "bbs", "--remote", "--ansi")
    before = read_exitinfo(bbs)
    used = s16(before, MINUTES_USED)
    port = free_port()
    tmux = door_in_tmux(tmp_path, bbs, port)
    caller = None
    try:
        caller = Caller(port)
        caller.wait_for("YOUR SEX")
        tmux.wait_for("[F9]=Help")
        caller.pump(0.5)

        # F3 shows page 3 to the sysop; the caller receives nothing.
        tmux.keys("F3")
        tmux.wait_for("UpLoads: ")
        assert caller.pump(1.0) == b""
        tmux.keys("F1")
        tmux.wait_for("[F9]=Help")

        # Alt+S and the digits of 65536: the last digit is ignored; ESC keeps the level.
        tmux.keys("M-s")
        tmux.wait_for("Enter new security: 50_")
        for digit in "65536":
            tmux.keys(digit)
        tmux.wait_for("Enter new security: 6553_")
        tmux.keys("Escape")
        time.sleep(0.3)  # a lone ESC, not Alt with the next key
        tmux.wait_for("Security: 50 ")

        # Alt+S 5 0 Enter: level 50 with its LIMITS.RA allowance (60 minutes a day).
        tmux.keys("M-s")
        tmux.wait_for("Enter new security: 50_")
        tmux.keys("5", "0", "Enter")
        wait_any(tmux, ["Time: %d mins" % (60 - used - k) for k in range(2)])  # a minute may pass meanwhile
        assert caller.pump(0.5) == b""

        # Alt+O n: paging on, stored for every node, shown at once.
        tmux.keys("M-o")
        tmux.wait_for("Paging options: Paging Hours/Off/oN. (H/O/N)")
        tmux.keys("n")
        tmux.wait_for("[PAGE ON]")
        assert first_line(bbs, "PAGESTAT.RA") == b"3"

        # Alt+G: line noise never carries the codes that act on the caller's terminal.
        caller.pump(0.3)
        noise = bytearray()
        for _ in range(20):
            tmux.keys("M-g")
            noise += caller.pump(0.3)
        noise += caller.pump(1.0)
        assert len(noise) >= 20 * 51
        for forbidden in (b"`", b"\x0c", b"\x16"):
            assert forbidden not in noise

        # Alt+L: the lock-out text, the log line, no level and no time, hung up.
        tmux.keys("M-l")
        caller.wait_for(LOCKOUT_TEXT, timeout=20)
        tmux.wait_for("EXIT=0", timeout=20)
        log = read_log(bbs)
        assert "User disconnected after lockout message." in log
        after = read_exitinfo(bbs)
        assert u16(after, SECURITY) == 0
        assert u16(after, TIME_REMAINING) == 0
        # Level 50 left 60 minutes less those used; all of them now count as used today.
        assert s16(after, MINUTES_USED) == 60
        caller.pump(1.0)
        assert caller.sock.recv(16) == b""  # the door hung up
    finally:
        if caller:
            caller.close()
        tmux.kill()


def test_local_login_hang_up_ends_at_once(tmp_path):
    bbs = make_bbs(tmp_path / "bbs")
    tmux = door_in_tmux(tmp_path, bbs)
    try:
        tmux.wait_for("YOUR SEX")
        tmux.keys("M-n")
        tmux.wait_for("[SN]")
        tmux.keys("M-h")
        tmux.wait_for("EXIT=0")
        assert read_exitinfo(bbs)[1972] == 1  # sysop next went back to the BBS
    finally:
        tmux.kill()


def test_dos_shell_and_function_key_display_file(tmp_path):
    bbs = make_bbs(tmp_path / "bbs", "--remote", "--ansi")
    text_dir = os.path.join(bbs, "TEXT")  # the display-file directory of the demo's CONFIG.RA
    os.makedirs(text_dir, exist_ok=True)
    with open(os.path.join(text_dir, "BULLETIN.ASC"), "wb") as f:
        f.write(b"Today's bulletin: the shell works.\r\n")
    marker = os.path.join(str(tmp_path), "shell-ran")
    shell = os.path.join(str(tmp_path), "shell.sh")
    with open(shell, "w") as f:
        f.write("#!/bin/sh\ntouch %s\nexit 0\n" % marker)
    os.chmod(shell, 0o755)
    port = free_port()
    tmux = door_in_tmux(tmp_path, bbs, port, extra="COMSPEC=%s" % shell)
    caller = None
    try:
        caller = Caller(port)
        caller.wait_for("YOUR SEX")
        tmux.wait_for("[F9]=Help")

        tmux.keys("M-F1")
        caller.wait_for("Today's bulletin: the shell works.")

        # Alt+J: the shell runs once the function key's handler has returned
        # (a hotkey pressed while another handler runs is an ordinary key).
        for _ in range(10):
            tmux.keys("M-j")
            for _ in range(30):
                if os.path.exists(marker):
                    break
                caller.pump(0.1)
            if os.path.exists(marker):
                break
        assert os.path.exists(marker), tmux.capture()
        tmux.wait_for("[F9]=Help")
        caller.send(b"\x1b")
        tmux.wait_for("EXIT=0")
    finally:
        if caller:
            caller.close()
        tmux.kill()


def test_caller_hanging_up_while_the_door_waits_ends_it_with_the_changes_stored(tmp_path):
    bbs = make_bbs(tmp_path / "bbs", "--remote", "--ansi")
    before = read_exitinfo(bbs)
    port = free_port()
    tmux = door_in_tmux(tmp_path, bbs, port)
    caller = None
    try:
        caller = Caller(port)
        caller.wait_for("YOUR SEX")
        tmux.wait_for("[F9]=Help")
        # Two minutes more from the sysop (Ctrl+PgUp in the door), then the caller hangs up.
        tmux.keys("C-PgUp")
        tmux.keys("C-PgUp")
        wait_any(tmux, ["Time: %d mins" % (u16(before, TIME_REMAINING) + 2 - k) for k in range(2)])
        caller.close()
        caller = None
        tmux.wait_for("EXIT=0", timeout=20)
        assert read_log(bbs).count("Carrier lost.") == 1
        after = read_exitinfo(bbs)
        gained = u16(after, TIME_REMAINING) - u16(before, TIME_REMAINING)
        assert gained in (1, 2)  # a minute may have run meanwhile
        # Minutes given back are uncounted from today's; a minute run counts: the sum stays.
        assert u16(after, TIME_REMAINING) + s16(after, MINUTES_USED) == \
            u16(before, TIME_REMAINING) + s16(before, MINUTES_USED)
    finally:
        if caller:
            caller.close()
        tmux.kill()
