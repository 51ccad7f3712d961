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


LABELS = [" Menu X begin          ", " Menu Y begin          ", " Answer X coordinat    ", " Answer Y coordinat    ",
          " Highlighted color     ", " Non-highlighted color ", " High answer color     ", " Low answer color      ",
          " Real name             "]
HELP = [(29, "The X begin of the menu"), (29, "The Y begin of the menu"),
        (15, "Where should we start to write dah anwers  X Coordinat"),
        (15, "Where should we start to write dah anwers  Y Coordinat"),
        (20, "The color of the highlighted menu strings"), (20, "The color of the Non-highlighted menu strings"),
        (19, "The color of the answer strings if highlighted"),
        (18, "The color of the answer strings if not highlighted"),
        (19, "Is the user allowed to change his/her real name?")]


def expected_screen(cfg, item=1):
    """The whole first screen as characters, drawn the way the editor draws it."""
    grid = [[" "] * 80 for _ in range(25)]

    def put(column, row, text):
        for i, ch in enumerate(text):
            grid[row - 1][column - 1 + i] = ch

    for r in range(1, 25):
        put(1, r, "\u2592" * 80)
    put(9, 9, "\u250c" + "\u2500" * 56 + "\u2510")
    for r in range(10, 19):
        put(9, r, "\u2502" + " " * 56 + "\u2502")
    put(9, 19, "\u2514" + "\u2500" * 56 + "\u2518")
    for i, label in enumerate(LABELS):
        put(10, 10 + i, label + " :")
    for i in range(4):
        put(36, 10 + i, str(cfg[i]))
    put(36, 18, {0: "Noway   ", 1: "Yeah  "}.get(cfg[12], ""))
    for i in range(4):
        put(36, 14 + i, "Example ")
    put(1, 24, "\u2500" * 80)
    put(2, 2, "\u250c" + "\u2500" * 74 + "\u2510")
    put(2, 3, "\u2502" + " " * 74 + "\u2502")
    put(2, 4, "\u2514" + "\u2500" * 74 + "\u2518")
    lead, help_text = HELP[item - 1]
    put(1, 25, " " * lead + help_text)
    return grid


def check_screen(screen, cfg, item=1):
    """Every character of the capture but the implementer's title and credit texts."""
    want = expected_screen(cfg, item)
    lines = screen.split("\n")
    for r in range(25):
        got = (lines[r] if r < len(lines) else "").ljust(80)
        row = "".join(want[r])
        if r == 2:  # the title line between the box bars
            assert got[:2] == row[:2] and got[75:] == row[75:], got
            assert "Configuration for KESTRA" in got[2:75] and "V. 1.0" in got[2:75], got
            continue
        if r == 21:  # the credit line at column 26, 28 characters
            assert got[:25] == row[:25] and got[53:] == row[53:], got
            assert got[25:53].strip() and "\u2592" not in got[25:53], got
            continue
        assert got == row, "row %d:\n%s\n%s" % (r + 1, got, row)


def test_first_screen_is_drawn_cell_for_cell(tmp_path):
    for cfg in (CFG[:13], bytes([0, 255, 100, 1, 3, 4, 5, 6, 7, 0, 9, 2, 0]), bytes([1] * 12 + [2])):
        d = tmp_path / ("d%d" % cfg[12])
        d.mkdir()
        (d / "KESTRA.CFG").write_bytes(cfg)
        tmux = Tmux(d, "cd %s && %s; sleep 30" % (d, KESTRACFG), env={"TERM": "xterm-256color"})
        try:
            screen = tmux.wait_for("The X begin of the menu")
            time.sleep(0.3)
            check_screen(tmux.capture(), cfg)
            # Up on item 1 selects item 9; down from 9 comes back to 1.
            tmux.keys("Up")
            check_screen(tmux.wait_for("Is the user allowed"), cfg, 9)
            tmux.keys("Down")
            check_screen(tmux.wait_for("The X begin of the menu"), cfg, 1)
            assert read_cfg(d) == cfg
        finally:
            tmux.kill()


def test_empty_lines_letters_picker_wraps_and_the_odd_switch(tmp_path):
    d = tmp_path / "door"
    d.mkdir()
    cfg = bytes([11, 7, 33, 7, 0, 7, 11, 0, 14, 1, 15, 0, 2])
    (d / "KESTRA.CFG").write_bytes(cfg)
    tmux = Tmux(tmp_path, "cd %s && %s; echo EXIT=$?; sleep 30" % (d, KESTRACFG), env={"TERM": "xterm-256color"})
    try:
        tmux.wait_for("The X begin of the menu")
        before = os.stat(d / "KESTRA.CFG").st_mtime_ns
        tmux.keys("Enter", "Enter")  # an empty line: nothing written
        time.sleep(0.5)
        assert read_cfg(d) == cfg and os.stat(d / "KESTRA.CFG").st_mtime_ns == before
        tmux.keys("Down", "Down", "Enter", "abc", "Enter")  # Answer X: letters give 0
        wait_cfg(tmux, d, 2, 0)
        tmux.keys("Down", "Enter", "  42", "Enter")  # Answer Y: leading blanks are skipped
        wait_cfg(tmux, d, 3, 42)
        # Highlighted colour: up from 0 wraps to 15, right from 7 wraps to 0.
        tmux.keys("Down", "Enter")
        tmux.wait_for("To Change Foreground Color")
        tmux.keys("Up", "Right", "Enter")
        wait_cfg(tmux, d, 4, 15)
        assert read_cfg(d)[5] == 0
        # The switch at 2 becomes 0, with nothing shown for it; the next Enter shows " Yeah   ".
        tmux.keys("Up", "Up", "Up", "Up", "Up")
        tmux.wait_for("Is the user allowed")
        tmux.keys("Enter")
        wait_cfg(tmux, d, 12, 0)
        assert "Noway" not in tmux.capture().split("\n")[17]
        tmux.keys("Enter")
        wait_cfg(tmux, d, 12, 1)
        assert " Yeah   " in tmux.wait_for("Yeah").split("\n")[17]
        tmux.keys("Enter")
        wait_cfg(tmux, d, 12, 0)
        assert "Noway" in tmux.wait_for("Noway").split("\n")[17]
        assert read_cfg(d) == bytes([11, 7, 0, 42, 15, 0, 11, 0, 14, 1, 15, 0, 0])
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
