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


def differences(screen, cells, columns=79):
    """Cells (columns 1-79, or 1 to columns) where pyte and the local screen disagree."""
    found = []
    for row in range(25):
        for col in range(columns):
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


# ANSI colour number for a PC colour number (the table is its own inverse).
COLOUR_MAP = [0, 4, 2, 6, 1, 5, 3, 7]


def avatar_to_ansi(data):
    """The AVATAR/0 codes the door sends, as the ANSI sequences that do the
    same on a terminal, so pyte can show an AVATAR caller's screen. A code
    outside that set fails the test rather than being passed on."""
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        if b == 0x19:
            out += bytes([data[i + 1]]) * data[i + 2]
            i += 3
        elif b == 0x0C:
            out += b"\x1b[0;36m\x1b[2J\x1b[H"
            i += 1
        elif b == 0x16:
            command = data[i + 1]
            if command == 0x01:
                attr = data[i + 2]
                sgr = "0;" + ("1;" if attr & 8 else "") + "3%d;4%d" % (COLOUR_MAP[attr & 7], COLOUR_MAP[(attr >> 4) & 7])
                out += ("\x1b[%sm" % sgr).encode()
                i += 3
            elif command == 0x02:
                out += b"\x1b[5m"
                i += 2
            elif command in (0x03, 0x04, 0x05, 0x06):
                out += b"\x1b[1" + b"ABDC"[command - 3:command - 2]
                i += 2
            elif command == 0x07:
                out += b"\x1b[K"
                i += 2
            elif command == 0x08:
                out += b"\x1b[%d;%dH" % (data[i + 2], data[i + 3])
                i += 4
            else:
                raise ValueError("AVATAR code 16 %02X is not translated" % command)
        else:
            out.append(b)
            i += 1
    return bytes(out)


def run_on_socket(make_args, make_env=None, **run_args):
    """Runs a probe with one end of a socket pair as its caller's line
    (make_args, and make_env when given, get the descriptor number); returns
    (bytes received, result)."""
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
    if make_env is not None:
        run_args["env"] = make_env(fd)
    proc = subprocess.run(make_args(fd), pass_fds=(fd,), timeout=60, **run_args)
    theirs.close()
    thread.join(timeout=30)
    ours.close()
    return bytes(received), proc
