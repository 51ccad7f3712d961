"""What an ANSI caller is sent, rendered by a real terminal emulator (pyte),
must show what the sysop's local screen shows: every character and colour.
The probe draws a whole screen (colours, blink, moves, clears, repeats,
centring, embedded codes) through the door's output device."""
import os
import subprocess

from pyte_compare import differences, render, run_on_socket

BUILD = os.environ.get("KESTRA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
OUTPROBE = os.path.join(BUILD, "outprobe")


def run_probe(tmp_path):
    sent = tmp_path / "sent.bin"
    cells = tmp_path / "cells.bin"
    subprocess.run([OUTPROBE, str(sent), str(cells)], check=True, timeout=60)
    return sent.read_bytes(), cells.read_bytes()


def test_ansi_caller_sees_the_local_screen(tmp_path):
    sent, cells = run_probe(tmp_path)
    assert len(cells) == 4002
    screen = render(sent)
    diff = differences(screen, cells)
    assert diff == [], "first differences: %r" % diff[:10]
    # The cursor is where the local one is.
    assert (screen.cursor.x + 1, screen.cursor.y + 1) == (cells[4000], cells[4001])
    # The probe really drew something in colour on every row it uses.
    text = "\n".join("".join(screen.buffer[r][c].data for c in range(80)) for r in range(25))
    assert "yellow on blue" in text and "centred text" in text and "at 5,20" in text
    assert not screen.blinking[(1, 1)] and screen.blinking[(1, 3)]


def test_fd_line_carries_the_same_bytes(tmp_path):
    memory_sent, memory_cells = run_probe(tmp_path)
    cells = tmp_path / "fdcells.bin"
    received, proc = run_on_socket(lambda fd: [OUTPROBE, "--line", "fd:%d" % fd, str(cells)])
    assert proc.returncode == 0
    assert bytes(received) == memory_sent
    assert cells.read_bytes() == memory_cells
