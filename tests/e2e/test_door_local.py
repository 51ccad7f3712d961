"""A local session (the sysop at the keyboard) in tmux: the sysop's console
shows the menu and the status line, and the sysop's keys drive both."""
import os

import pytest

from kestra_e2e import KESTRA, Tmux, have, make_bbs, read_exitinfo, USER

pytestmark = pytest.mark.skipif(not have("tmux"), reason="needs tmux")


def test_local_session_menu_status_line_and_hotkeys(tmp_path):
    bbs = make_bbs(tmp_path / "bbs")
    cmd = "cd %s && RA=%s KESTRA_DRIVE_C=%s KESTRA_HOME=%s/door %s; echo EXIT=$?; sleep 30" % (bbs, bbs, bbs, bbs, KESTRA)
    tmux = Tmux(tmp_path, cmd, env={"TERM": "xterm-256color"})
    try:
        screen = tmux.wait_for("YOUR SEX")
        lines = screen.split("\n")
        assert "REAL NAME" in lines[6]
        assert "[F9]=Help" in lines[24] and "Time: 45 mins" in lines[24]
        assert "DEMO CALLER of Springfield at 0 bps" in lines[23]

        tmux.keys("C-PgUp")
        tmux.wait_for("Time: 46 mins")

        tmux.keys("F9")
        tmux.wait_for("ALT: [C]hat [G]arbage [H]angup [L]ockOut [N]extOn [O]verride [Q]uit to BBS")
        tmux.keys("F1")
        tmux.wait_for("[F9]=Help")

        tmux.keys("Down", "Enter")
        tmux.wait_for("." * 18)
        tmux.keys("Zed", "Enter")
        screen = tmux.wait_for("Zed")
        record = read_exitinfo(bbs)
        assert record[USER + 266:USER + 270] == b"\x03Zed"

        tmux.keys("Escape")
        tmux.wait_for("EXIT=0")
    finally:
        tmux.kill()
