"""A sysop terminal smaller than the door's 80 x 25 screen shows one line
asking for more room instead of a clipped picture; the session goes on, and
the whole screen comes back when the terminal grows."""
import os
import subprocess
import time

import pytest

from kestra_e2e import KESTRA, Tmux, have, make_bbs

pytestmark = pytest.mark.skipif(not have("tmux"), reason="needs tmux")

NOTICE = "enlarge this terminal to 80x25"


def resize(tmux, width, height):
    subprocess.run(tmux.base + ["resize-window", "-x", str(width), "-y", str(height)], check=True)


def notice_only(tmux, width, height, timeout=20):
    """The pane holds the notice (cut to the width) and nothing else."""
    want = NOTICE[:width]
    deadline = time.time() + timeout
    while time.time() < deadline:
        lines = tmux.capture().split("\n")[:height]
        if [line.strip() for line in lines if line.strip()] == [want]:
            return lines
        time.sleep(0.1)
    raise AssertionError("no notice alone in the pane:\n" + tmux.capture())


def test_small_terminal_shows_the_notice_then_the_menu_when_it_grows(tmp_path):
    bbs = make_bbs(tmp_path / "bbs")
    cmd = "cd %s && RA=%s KESTRA_DRIVE_C=%s KESTRA_HOME=%s/door %s; echo EXIT=$?; sleep 30" % (bbs, bbs, bbs, bbs, KESTRA)
    tmux = Tmux(tmp_path, cmd, env={"TERM": "xterm-256color"}, width=60, height=20)
    try:
        lines = notice_only(tmux, 60, 20)
        row = next(i for i, line in enumerate(lines) if NOTICE in line)
        assert lines[row].rstrip() == " " * 15 + NOTICE and row == 9  # centred in the 60 x 20 pane

        # The session goes on meanwhile: the sysop's hotkey gives a minute more.
        tmux.keys("C-PgUp")
        time.sleep(0.5)
        notice_only(tmux, 60, 20)

        resize(tmux, 80, 25)
        screen = tmux.wait_for("YOUR SEX")
        lines = screen.split("\n")
        assert NOTICE not in screen
        assert "REAL NAME" in lines[6] and "Time: 46 mins" in lines[24]

        # Too narrow for the notice itself: it is cut to the width.
        resize(tmux, 20, 6)
        notice_only(tmux, 20, 6)
        resize(tmux, 100, 30)
        screen = tmux.wait_for("YOUR SEX")
        assert "[F9]=Help" in screen.split("\n")[24]

        tmux.keys("Escape")
        tmux.wait_for("EXIT=0")
    finally:
        tmux.kill()


def test_a_console_named_by_path_is_measured_without_size_signals(tmp_path):
    # The door is no process of that terminal, so no SIGWINCH tells it of a resize.
    bbs = make_bbs(tmp_path / "bbs")
    tty_file = tmp_path / "tty.txt"
    tmux = Tmux(tmp_path, "tty > %s; exec sleep 600" % tty_file, env={"TERM": "xterm-256color"}, width=70, height=24)
    door = None
    try:
        deadline = time.time() + 10
        while not (tty_file.exists() and tty_file.read_text().strip()) and time.time() < deadline:
            time.sleep(0.05)
        env = dict(os.environ, RA=bbs, KESTRA_DRIVE_C=bbs, KESTRA_HOME=os.path.join(bbs, "door"),
                   KESTRA_CONSOLE=tty_file.read_text().strip(), TERM="xterm-256color")
        door = subprocess.Popen([KESTRA], cwd=bbs, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        notice_only(tmux, 70, 24)
        resize(tmux, 80, 25)
        tmux.wait_for("YOUR SEX")
        tmux.keys("Escape")
        assert door.wait(timeout=15) == 0
    finally:
        if door and door.poll() is None:
            door.kill()
            door.wait()
        tmux.kill()
