"""Shared helpers of the end-to-end tests: a demo BBS, the door started on a
telnet line, a caller that speaks telnet, and pyte rendering of what the
caller received."""
import os
import shutil
import socket
import struct
import subprocess
import time

import pyte

BUILD = os.environ.get("KESTRA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("KESTRA_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
KESTRA = os.path.join(BUILD, "kestra")
KESTRACFG = os.path.join(BUILD, "kestracfg")
KESTRABBS = os.path.join(BUILD, "kestrabbs")

EXITINFO_SIZE = 2363
USER = 241

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240

PC_COLOURS = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_bbs(tmp, *args, cfg=None):
    """A demo BBS in tmp; returns its directory (ending without a slash)."""
    bbs = str(tmp)
    subprocess.run([KESTRABBS, bbs, "--door-files", os.path.join(SOURCE, "data"), *args],
                   check=True, stdout=subprocess.DEVNULL)
    if cfg is not None:
        with open(os.path.join(bbs, "door", "KESTRA.CFG"), "wb") as f:
            f.write(bytes(cfg))
    return bbs


def read_exitinfo(bbs):
    with open(os.path.join(bbs, "EXITINFO.BBS"), "rb") as f:
        return bytearray(f.read())


def read_log(bbs):
    try:
        with open(os.path.join(bbs, "KESTRA.LOG"), "rb") as f:
            return f.read().decode("cp437")
    except FileNotFoundError:
        return ""


def put_string(record, offset, text, maxlen):
    data = text.encode("cp437")[:maxlen]
    record[offset] = len(data)
    record[offset + 1:offset + 1 + len(data)] = data


def u16(record, offset):
    return struct.unpack_from("<H", record, offset)[0]


def start_door(bbs, port, extra_env=None):
    env = dict(os.environ)
    env.update({"RA": bbs, "KESTRA_DRIVE_C": bbs, "KESTRA_HOME": os.path.join(bbs, "door"), "KESTRA_CONSOLE": "none",
                "KESTRA_LINE": "telnet:127.0.0.1:%d" % port, "KESTRA_ACCEPT_TIMEOUT": "30"})
    env.pop("KESTRA_LINE_CHARSET", None)
    if extra_env:
        env.update(extra_env)
    return subprocess.Popen([KESTRA], cwd=bbs, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def wait_until(what, check, timeout=30):
    """check's first true value, asked every 50 ms for up to timeout seconds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def wait_listening(port, timeout=30):
    """Waits until something listens on 127.0.0.1:port, without connecting
    (the door's telnet line takes exactly one caller)."""
    want = ":%04X" % port
    deadline = time.time() + timeout
    while time.time() < deadline:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(want) and fields[3] == "0A":
                    return
        time.sleep(0.05)
    raise AssertionError("nothing listens on port %d" % port)


class Caller:
    """A telnet client: answers option negotiation, keeps the data bytes and
    renders them on an 80 x 25 pyte screen (code page 437). answer_delay holds
    its answers back that many seconds (None: it never answers)."""

    def __init__(self, port, timeout=15, answer_delay=0):
        self.answer_delay = answer_delay
        self.held = []
        deadline = time.time() + timeout
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(0.1)
        self.data = bytearray()
        self.pending = bytearray()
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)

    def _parse(self, chunk):
        self.pending += chunk
        out = bytearray()
        i = 0
        p = self.pending
        while i < len(p):
            b = p[i]
            if b != IAC:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(p):
                break
            cmd = p[i + 1]
            if cmd == IAC:
                out.append(IAC)
                i += 2
            elif cmd in (DO, DONT, WILL, WONT):
                if i + 2 >= len(p):
                    break
                opt = p[i + 2]
                if cmd == DO:
                    self._answer(bytes([IAC, WILL if opt == 0 else WONT, opt]))
                elif cmd == WILL:
                    self._answer(bytes([IAC, DO if opt in (0, 1, 3) else DONT, opt]))
                i += 3
            elif cmd == SB:
                end = p.find(bytes([IAC, SE]), i)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        self.pending = self.pending[i:]
        return out

    def _answer(self, reply):
        if self.answer_delay == 0:
            self.sock.sendall(reply)
        elif self.answer_delay is not None:
            self.held.append((time.time() + self.answer_delay, reply))

    def _send_due_answers(self):
        while self.held and self.held[0][0] <= time.time():
            self.sock.sendall(self.held.pop(0)[1])

    def pump(self, seconds=0.3):
        """Reads for up to `seconds` after the last byte arrived; returns the new data bytes."""
        got = bytearray()
        deadline = time.time() + seconds
        while time.time() < deadline:
            self._send_due_answers()
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            data = self._parse(chunk)
            got += data
            deadline = time.time() + seconds
        self.data += got
        self.stream.feed(bytes(got).decode("cp437"))
        return bytes(got)

    def wait_for(self, text, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.pump(0.1)
            if text in self.text():
                return True
        raise AssertionError("did not see %r; screen:\n%s" % (text, self.text()))

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("cp437")
        self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))

    def text(self):
        return "\n".join(self.line(r) for r in range(25))

    def line(self, row):
        return "".join(self.screen.buffer[row][c].data for c in range(80))

    def cell(self, column, row):
        """pyte cell at 1-based column and row."""
        return self.screen.buffer[row - 1][column - 1]

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def colours_of(attr):
    """(pyte fg name, bold, pyte bg name) that an ANSI caller shows for a PC attribute."""
    fg = PC_COLOURS[attr & 7]
    bg = PC_COLOURS[(attr >> 4) & 7]
    return (fg, bool(attr & 8), "default" if bg == "black" else bg)


def cell_colours(cell):
    fg = "white" if cell.fg == "default" else cell.fg
    bg = "default" if cell.bg in ("default", "black") else cell.bg
    return (fg, cell.bold, bg)


def finish(proc, timeout=15):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise


class Tmux:
    """A tmux server of the test's own, with one 80 x 25 window."""

    def __init__(self, tmp, command, env=None, width=80, height=25):
        self.sock = os.path.join(str(tmp), "tmux.sock")
        self.base = ["tmux", "-S", self.sock, "-f", "/dev/null"]
        envargs = []
        for k, v in (env or {}).items():
            envargs += ["-e", "%s=%s" % (k, v)]
        subprocess.run(self.base + ["new-session", "-d", "-x", str(width), "-y", str(height), *envargs,
                                    command], check=True)
        subprocess.run(self.base + ["set-option", "-g", "remain-on-exit", "on"], check=False)

    def keys(self, *keys):
        subprocess.run(self.base + ["send-keys", "--", *keys], check=True)

    def capture(self, colours=False):
        args = ["capture-pane", "-p"] + (["-e"] if colours else [])
        return subprocess.run(self.base + args, check=True, stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")

    def wait_for(self, text, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            screen = self.capture()
            if text in screen:
                return screen
            time.sleep(0.1)
        raise AssertionError("did not see %r in the pane:\n%s" % (text, self.capture()))

    def pane_dead(self):
        out = subprocess.run(self.base + ["display-message", "-p", "#{pane_dead} #{pane_dead_status}"],
                             stdout=subprocess.PIPE).stdout.decode().split()
        return out[0] == "1", (int(out[1]) if len(out) > 1 and out[1] else None)

    def wait_dead(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            dead, status = self.pane_dead()
            if dead:
                return status
            time.sleep(0.1)
        raise AssertionError("the program did not end:\n" + self.capture())

    def kill(self):
        subprocess.run(self.base + ["kill-server"], stderr=subprocess.DEVNULL)


def have(program):
    return shutil.which(program) is not None
