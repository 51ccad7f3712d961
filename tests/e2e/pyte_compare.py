"""Comparing what an ANSI caller would see (pyte rendering the bytes sent)
with the sysop's local cells (80 x 25 x (character, attribute))."""
import socket
import subprocess
import threading

import pyte

# PC colour number -> the colour an ANSI terminal shows for it, by pyte's names.
PC_TO_PYTE = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]


class BlinkScreen(pyte.Screen):
    """pyte's screen, also remembering which drawn characters blink (this
    pyte keeps no blink attribute of its own)."""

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


def render(data):
    screen = BlinkScreen(80, 25)
    pyte.Stream(screen).feed(data.decode("cp437"))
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


def run_on_socket(make_args, **run_args):
    """Runs a probe with one end of a socket pair as its caller's line
    (make_args gets the descriptor number); returns (bytes received, result)."""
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
    fd = theirs.fileno()
    proc = subprocess.run(make_args(fd), pass_fds=(fd,), timeout=60, **run_args)
    theirs.close()
    thread.join(timeout=30)
    ours.close()
    return bytes(received), proc
