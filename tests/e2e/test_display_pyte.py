"""A real ANSI display file (colours, cursor moves, saved positions, clears,
box characters, the door's own embedded codes) shown through ShowFile to an
ANSI caller on a socket: what the caller receives, rendered by a real
terminal emulator (pyte), must show what the sysop's local screen shows."""
import os
import socket
import subprocess
import threading

import pyte

BUILD = os.environ.get("KESTRA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SHOWPROBE = os.path.join(BUILD, "showprobe")
SHOWCASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "display", "SHOWCASE.ANS")

# PC colour number -> the colour an ANSI terminal shows for it, by pyte's names.
PC_TO_PYTE = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]


class BlinkScreen(pyte.Screen):
    """pyte's screen, also remembering which drawn characters blink."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.blink_on = False
        self.blinking = {}

    def select_graphic_rendition(self, *attrs, **kwargs):
        for attr in attrs or (0,):
            if attr in (0, 25):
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


def show(path, tmp_path):
    """Runs showprobe on a socket pair; returns (bytes received, local cells, stdout)."""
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
    cells = tmp_path / "cells.bin"
    fd = theirs.fileno()
    proc = subprocess.run([SHOWPROBE, "fd:%d" % fd, path, str(cells), "ansi"], pass_fds=(fd,),
                          stdout=subprocess.PIPE, timeout=60)
    theirs.close()
    thread.join(timeout=30)
    ours.close()
    return bytes(received), cells.read_bytes() if cells.exists() else b"", proc


def pyte_attr(screen, row, col):
    cell = screen.buffer[row][col]
    fg = 7 if cell.fg == "default" else PC_TO_PYTE.index(cell.fg)
    bg = 0 if cell.bg == "default" else PC_TO_PYTE.index(cell.bg)
    blink = 0x80 if screen.blinking.get((row, col)) else 0
    return fg | (8 if cell.bold else 0) | (bg << 4) | blink


def differences(screen, cells):
    """Cells in columns 1-79 where pyte and the local screen disagree."""
    found = []
    for row in range(25):
        for col in range(79):
            ch = cells[row * 160 + col * 2]
            attr = cells[row * 160 + col * 2 + 1]
            cell = screen.buffer[row][col]
            theirs = pyte_attr(screen, row, col)
            local = bytes([ch]).decode("cp437")
            if ch == 0x20:
                same = cell.data == " " and (theirs & 0x70) == (attr & 0x70)
            else:
                same = cell.data == local and theirs == attr
            if not same:
                found.append((col + 1, row + 1, local, hex(attr), cell.data, hex(theirs)))
    return found


def test_ansi_caller_sees_the_display_file_as_the_sysop_does(tmp_path):
    sent, cells, proc = show(SHOWCASE, tmp_path)
    assert proc.returncode == 0, proc.stdout
    assert proc.stdout.strip() == b"0"
    assert len(cells) == 4002
    screen = BlinkScreen(80, 25)
    pyte.Stream(screen).feed(sent.decode("cp437"))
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
