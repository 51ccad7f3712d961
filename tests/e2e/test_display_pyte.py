"""A real ANSI display file (colours, cursor moves, saved positions, clears,
box characters, the door's own embedded codes) shown through ShowFile to an
ANSI caller on a socket: what the caller receives, rendered by a real
terminal emulator (pyte), must show what the sysop's local screen shows."""
import os
import subprocess

from pyte_compare import differences, pyte_attr, render, run_on_socket

BUILD = os.environ.get("KESTRA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SHOWPROBE = os.path.join(BUILD, "showprobe")
SHOWCASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "display", "SHOWCASE.ANS")


def show(path, tmp_path):
    """Runs showprobe on a socket pair; returns (bytes received, local cells, stdout)."""
    cells = tmp_path / "cells.bin"
    received, proc = run_on_socket(lambda fd: [SHOWPROBE, "fd:%d" % fd, path, str(cells), "ansi"],
                                   stdout=subprocess.PIPE)
    return received, cells.read_bytes() if cells.exists() else b"", proc


def test_ansi_caller_sees_the_display_file_as_the_sysop_does(tmp_path):
    sent, cells, proc = show(SHOWCASE, tmp_path)
    assert proc.returncode == 0, proc.stdout
    assert proc.stdout.strip() == b"0"
    assert len(cells) == 4002
    screen = render(sent)
    diff = differences(screen, cells)
    assert diff == [], "first differences: %r" % diff[:10]
    assert (screen.cursor.x + 1, screen.cursor.y + 1) == (cells[4000], cells[4001])

    text = "\n".join("".join(screen.buffer[r][c].data for c in range(80)) for r in range(25))
    # The picture really is there: title box, chart, codes worked, tail cleared.
    assert "KESTRA DISPLAY SHOWCASE" in text
    assert "\u2554" in text and "\u2550" * 76 in text
    assert "yellow by code cyan on blue plain" in text
    assert "at 5,18    +4" + "\u2500" * 30 in text
    assert "*hex colour back" in text
    assert "gone" not in text
    # The door's codes never reach the caller as text.
    assert b"`" not in sent and b"\x0b" not in sent
    assert pyte_attr(screen, 18, 0) == 0x4E and pyte_attr(screen, 18, 5) == 0x1E


def test_missing_file_sends_nothing(tmp_path):
    sent, cells, proc = show(str(tmp_path / "NOPE.ANS"), tmp_path)
    assert proc.stdout.strip() == b"1"
    assert sent == b""
