"""kestracfg on the sysop's terminal in tmux: every change is in KESTRA.CFG at once."""
import os
import time

import pytest

from kestra_e2e import KESTRACFG, Tmux, have

pytestmark = pytest.mark.skipif(not have("tmux"), reason="needs tmux")

# MenuX MenuY AnswerX AnswerY HiF HiB PlF PlB AHF AHB ALF ALB RealName, then a second record.
CFG = bytes([11, 7, 33, 7, 15, 1, 11, 0, 14, 1, 15, 0, 1]) + bytes(range(100, 113))


def read_cfg(d):
    with open(os.path.join(d, "KESTRA.CFG"), "rb") as f:
        return f.read()


def wait_cfg(tmux, d, index, value):
    import time
    deadline = time.time() + 10
    while time.time() < deadline:
        if read_cfg(d)[index] == value:
            return
        time.sleep(0.1)
    raise AssertionError("KESTRA.CFG[%d] is %d, not %d\n%s" % (index, read_cfg(d)[index], value, tmux.capture()))


def test_positions_colours_and_real_name_are_stored_at_once(tmp_path):
    d = tmp_path / "door"
    d.mkdir()
    (d / "KESTRA.CFG").write_bytes(CFG)
    tmux = Tmux(tmp_path, "cd %s && %s; echo EXIT=$?; sleep 30" % (d, KESTRACFG), env={"TERM": "xterm-256color"})
    try:
        tmux.wait_for("Configuration for KESTRA")
        screen = tmux.wait_for("The X begin of the menu")
        assert "V. 1.0" in screen and "Menu X begin" in screen

        tmux.keys("Enter")
        tmux.keys("300", "Enter")
        wait_cfg(tmux, d, 0, 44)

        tmux.keys("Down", "Enter")
        tmux.keys("-1", "Enter")
        wait_cfg(tmux, d, 1, 255)

        # Highlighted colour: foreground 15 wraps to 0, background 1 -> 0 -> 7.
        tmux.keys("Down", "Down", "Down", "Enter")
        tmux.wait_for("To Change Foreground Color")
        tmux.keys("Down", "Left", "Left", "Escape")
        time.sleep(0.3)  # a lone ESC, not Alt+Enter
        tmux.keys("Enter")
        wait_cfg(tmux, d, 4, 0)
        assert read_cfg(d)[5] == 7

        tmux.keys("Down", "Down", "Down", "Down", "Enter")
        wait_cfg(tmux, d, 12, 0)
        tmux.keys("Enter")
        wait_cfg(tmux, d, 12, 1)

        data = read_cfg(d)
        assert len(data) == 26 and data[13:] == CFG[13:]
        tmux.keys("Escape")
        tmux.wait_for("EXIT=0")
    finally:
        tmux.kill()


def test_missing_file_is_reported_as_run_time_error_103(tmp_path):
    d = tmp_path / "empty"
    d.mkdir()
    tmux = Tmux(tmp_path, "cd %s && %s; echo EXIT=$?; sleep 30" % (d, KESTRACFG), env={"TERM": "xterm-256color"})
    try:
        screen = tmux.wait_for("EXIT=103")
        assert "Runtime error 103 at " in screen
        assert not (d / "KESTRA.CFG").exists()
    finally:
        tmux.kill()
