"""The sysop user editor (Alt+E) in tmux, on a local and on a remote session."""
import os
import time

import pytest

from kestra_e2e import (Caller, KESTRA, Tmux, free_port, have, make_bbs, put_string, read_exitinfo, u16, USER)

pytestmark = pytest.mark.skipif(not have("tmux"), reason="needs tmux")

COMMENT = USER + 302
TIME_REMAINING = 1293
PASSWORD = USER + 383
ATTRIBUTE = USER + 434


def door_in_tmux(tmp_path, bbs, line=None):
    env = "RA=%s KESTRA_DRIVE_C=%s KESTRA_HOME=%s/door" % (bbs, bbs, bbs)
    if line:
        env += " KESTRA_LINE=%s KESTRA_ACCEPT_TIMEOUT=30" % line
    cmd = "cd %s && %s %s; echo EXIT=$?; sleep 60" % (bbs, env, KESTRA)
    return Tmux(tmp_path, cmd, env={"TERM": "xterm-256color"})


def cursor(tmux):
    import subprocess
    out = subprocess.run(tmux.base + ["display-message", "-p", "#{cursor_x} #{cursor_y}"],
                         stdout=subprocess.PIPE).stdout.decode().split()
    return int(out[0]) + 1, int(out[1]) + 1


def wait_cursor(tmux, column, row, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if cursor(tmux) == (column, row):
            return
        time.sleep(0.1)
    raise AssertionError("cursor at %s, not %s\n%s" % (cursor(tmux), (column, row), tmux.capture()))


def settled(tmux, timeout=10):
    """The pane with its colours once two captures in a row agree."""
    last = tmux.capture(colours=True)
    deadline = time.time() + timeout
    while time.time() < deadline:
        time.sleep(0.3)
        now = tmux.capture(colours=True)
        if now == last:
            return now
        last = now
    return last


def downs(tmux, n):
    for _ in range(n):
        tmux.keys("Down")


def patch_record(bbs, offset, data):
    path = os.path.join(bbs, "EXITINFO.BBS")
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def test_local_form_shows_the_record_and_edits_it(tmp_path):
    bbs = make_bbs(tmp_path / "bbs")
    long_comment = "C" * 80
    record = read_exitinfo(bbs)
    put_string(record, COMMENT, long_comment, 80)
    patch_record(bbs, 0, record)
    tmux = door_in_tmux(tmp_path, bbs)
    try:
        tmux.wait_for("YOUR SEX")
        before = settled(tmux)
        tmux.keys("M-e")
        screen = tmux.wait_for("Edit user")
        lines = screen.split("\n")
        assert lines[1][12:23] == "DEMO CALLER"
        assert "Password : Not visible" in lines[4]
        assert lines[5][12:14] == "50"
        assert lines[8][12:20] == "X-------"
        assert lines[15][12:19] == "Male   "
        assert lines[14][43:52] == "DD-Mmm-YY"
        assert lines[14][71] == "Z"
        assert "(TAB) Next field" in lines[23]
        wait_cursor(tmux, 13, 2)

        # Up from Name wraps to Language; Down from Language back to Name.
        tmux.keys("Up")
        wait_cursor(tmux, 72, 16)
        tmux.keys("Down")
        wait_cursor(tmux, 13, 2)

        # Leaving without a change asks nothing, and the screen is back as it was, colours and all.
        tmux.keys("Escape")
        tmux.wait_for("YOUR SEX")
        assert "Save changes" not in tmux.capture()
        assert settled(tmux) == before

        # Visiting the comment cuts it to 66 and leaving then asks; "Y" keeps it.
        tmux.keys("M-e")
        tmux.wait_for("Edit user")
        downs(tmux, 19)
        wait_cursor(tmux, 11, 22)
        tmux.keys("Down", "Escape")
        tmux.wait_for("Save changes (Y/n) ?")
        tmux.keys("Y")
        tmux.wait_for("YOUR SEX")

        # Only the remaining time changed: asked, and "N" puts it back.
        tmux.keys("M-e")
        tmux.wait_for("Edit user")
        downs(tmux, 34)
        wait_cursor(tmux, 44, 11)
        tmux.keys("99", "Enter", "Escape")
        tmux.wait_for("Save changes (Y/n) ?")
        tmux.keys("N")
        tmux.wait_for("Time: 45 mins")

        # A new password: only its check value is stored; the form still hides it.
        tmux.keys("M-e")
        tmux.wait_for("Edit user")
        downs(tmux, 3)
        wait_cursor(tmux, 13, 5)
        tmux.keys("Enter")
        tmux.wait_for("Enter new password? (y,N)")
        tmux.keys("y")
        tmux.wait_for("New password :")
        tmux.keys("secret", "Enter")
        tmux.wait_for("Not visible")
        tmux.keys("Escape")
        tmux.wait_for("Save changes (Y/n) ?")
        tmux.keys("Enter")
        tmux.wait_for("YOUR SEX")

        tmux.keys("Escape")
        tmux.wait_for("EXIT=0")
        final = read_exitinfo(bbs)
        assert final[COMMENT] == 66 and final[COMMENT + 1:COMMENT + 67] == b"C" * 66
        assert u16(final, TIME_REMAINING) == 45
        import binascii
        crc = binascii.crc32(b"SECRET") ^ 0xFFFFFFFF
        assert int.from_bytes(final[PASSWORD:PASSWORD + 4], "little") == crc
    finally:
        tmux.kill()


def test_remote_caller_sees_nothing_and_the_flag_box_switches_ansi_on(tmp_path):
    bbs = make_bbs(tmp_path / "bbs", "--remote", "--plain")
    port = free_port()
    tmux = door_in_tmux(tmp_path, bbs, "telnet:127.0.0.1:%d" % port)
    caller = Caller(port)
    try:
        caller.wait_for("YOUR SEX")
        caller.pump(0.5)
        tmux.wait_for("YOUR SEX")
        tmux.keys("M-e")
        tmux.wait_for("Edit user")
        caller.send(b"\x1b[B")  # typed while the form is open: it waits for the door
        downs(tmux, 39)
        wait_cursor(tmux, 72, 2)
        tmux.keys("Enter")
        tmux.wait_for("Edit flags")
        downs(tmux, 3)
        wait_cursor(tmux, 74, 6)
        tmux.keys("Y")
        wait_cursor(tmux, 74, 7)
        tmux.keys("Escape")
        wait_cursor(tmux, 72, 3)  # ESC in the flag box lands on Uploads
        tmux.keys("Escape")
        tmux.wait_for("Save changes (Y/n) ?")
        assert caller.pump(0.5) == b""  # nothing of the form reached the caller
        tmux.keys("y")
        tmux.wait_for("YOUR SEX")
        sent = b""
        deadline = time.time() + 10
        while b"\x1b[" not in sent and time.time() < deadline:
            sent += caller.pump(0.3)
        assert b"\x1b[" in sent  # the waiting key moved the menu, and the door now speaks ANSI
        caller.send(b"\x1b")
        tmux.wait_for("EXIT=0")
        assert read_exitinfo(bbs)[ATTRIBUTE] & 0x08
    finally:
        caller.close()
        tmux.kill()
