"""What an ANSI caller is sent, rendered by a real terminal emulator (pyte),
must show what the sysop's local screen shows: every character and colour.
The probe draws a whole screen (colours, blink, moves, clears, repeats,
centring, embedded codes) through the door's output device."""
import os
import socket
import subprocess
import threading

import pyte

BUILD = os.environ.get("KESTRA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
OUTPROBE = os.path.join(BUILD, "outprobe")

# PC colour number -> the ANSI colour an ANSI terminal shows for it, by pyte's names.
PC_TO_PYTE = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]


def run_probe(tmp_path):
    sent = tmp_path / "sent.bin"
    cells = tmp_path / "cells.bin"
    subprocess.run([OUTPROBE, str(sent), str(cells)], check=True, timeout=60)
    return sent.read_bytes(), cells.read_bytes()


class BlinkScreen(pyte.Screen):
    """pyte's screen, also remembering which drawn characters blink (this
    pyte keeps no blink attribute of its own)."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.blink_on = False
        self.blinking = {}

    def select_graphic_rendition(self, *attrs, **kwargs):
        for attr in attrs or (0,):
            if attr == 0 or attr == 25:
                self.blink_on = False
            elif attr == 5:
                self.blink_on = True
        super().select_graphic_rendition(*attrs, **kwargs)

    def draw(self, data):
        for char in data:
            x, y = self.cursor.x, self.cursor.y
            super().draw(char)
            if x < self.columns:
                self.blinking[(y, x)] = self.blink_on


def render(data):
    screen = BlinkScreen(80, 25)
    stream = pyte.Stream(screen)
    stream.feed(data.decode("cp437"))
    return screen


def pyte_attr(screen, row, col):
    """The PC attribute a pyte cell stands for (default colours: light grey on black)."""
    cell = screen.buffer[row][col]
    fg = 7 if cell.fg == "default" else PC_TO_PYTE.index(cell.fg)
    bg = 0 if cell.bg == "default" else PC_TO_PYTE.index(cell.bg)
    blink = 0x80 if screen.blinking.get((row, col)) else 0
    return fg | (8 if cell.bold else 0) | (bg << 4) | blink


def differences(screen, cells):
    """Cells (columns 1-79) where pyte and the local screen disagree."""
    found = []
    for row in range(25):
        for col in range(79):
            ch = cells[row * 160 + col * 2]
            attr = cells[row * 160 + col * 2 + 1]
            cell = screen.buffer[row][col]
            theirs = pyte_attr(screen, row, col)
            local_char = bytes([ch]).decode("cp437")
            if ch == 0x20:
                # A blank shows only its background.
                same = cell.data == " " and (theirs & 0x70) == (attr & 0x70)
            else:
                same = cell.data == local_char and theirs == attr
            if not same:
                found.append((col + 1, row + 1, local_char, hex(attr), cell.data, hex(theirs)))
    return found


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
    ours, theirs = socket.socketpair()
    received = bytearray()

    def reader():
        while True:
            chunk = ours.recv(65536)
            if not chunk:
                return
            received.extend(chunk)

    thread = threading.Thread(target=reader)
    thread.start()
    cells = tmp_path / "fdcells.bin"
    fd = theirs.fileno()
    proc = subprocess.run([OUTPROBE, "--line", "fd:%d" % fd, str(cells)], pass_fds=(fd,), timeout=60)
    theirs.close()
    thread.join(timeout=30)
    ours.close()
    assert proc.returncode == 0
    assert bytes(received) == memory_sent
    assert cells.read_bytes() == memory_cells
