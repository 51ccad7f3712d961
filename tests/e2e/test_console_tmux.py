"""The sysop's console end to end: the console probe in a tmux pane draws a
known screen and reports the PC codes of the keys tmux sends it; the pane's
terminal must be given back exactly as it was however the program ends."""
import os
import random
import shutil
import subprocess
import time

import pytest

from kestra_e2e import wait_until

BUILD = os.environ.get("KESTRA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PROBE = os.path.join(BUILD, "consoleprobe")

pytestmark = [
    pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux"),
    pytest.mark.skipif(not os.path.exists(PROBE), reason="consoleprobe not built"),
]

SCRIPT = """stty -g > before.txt
CONSOLEPROBE_KEYS=$PWD/keys.txt CONSOLEPROBE_PID=$PWD/pid.txt {probe}
rc=$?
stty -g > after.txt
echo $rc > rc.txt
exec sleep 600
"""


class ProbePane:
    """The probe running under `sh` in a detached tmux pane of its own server."""

    def __init__(self, workdir, term):
        self.dir = str(workdir)
        self.socket = "kestra-console-%d-%d" % (os.getpid(), random.randrange(1 << 30))
        with open(os.path.join(self.dir, "run.sh"), "w") as f:
            f.write(SCRIPT.format(probe=PROBE))
        self.env = dict(os.environ, LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)
        self.env.pop("KESTRA_CONSOLE", None)
        self.tmux("new-session", "-d", "-x", "100", "-y", "30", "-s", "probe", "-c", self.dir,
                  "env TERM=%s sh run.sh" % term)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args), env=self.env,
                              check=True, capture_output=True, timeout=30).stdout.decode("utf-8")

    def capture(self, escapes=False):
        return self.tmux("capture-pane", "-p", "-t", "probe", *(["-e"] if escapes else []))

    def alternate_on(self):
        return self.tmux("display-message", "-p", "-t", "probe", "#{alternate_on}").strip()

    def read(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def keys_seen(self):
        return self.read("keys.txt").splitlines()

    def wait_ready(self):
        wait_until("the probe's screen", lambda: "Ready." in self.capture())

    def wait_end(self):
        return wait_until("the probe to end", lambda: self.read("rc.txt").strip())

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=self.env, capture_output=True)


@pytest.fixture
def pane(tmp_path):
    panes = []

    def start(term="tmux-256color"):
        p = ProbePane(tmp_path, term)
        panes.append(p)
        return p

    yield start
    for p in panes:
        p.close()


def assert_given_back(p):
    assert p.read("after.txt") == p.read("before.txt"), "terminal modes not restored"
    assert p.alternate_on() == "0", "still on the alternate screen"


@pytest.mark.parametrize("term", ["tmux-256color", "xterm-256color"])
def test_screen_in_colours_and_keys_in_pc_form(pane, term):
    p = pane(term)
    p.wait_ready()
    assert p.alternate_on() == "1"
    # tmux reports each attribute change as it sees it; trailing blanks are trimmed.
    lines = p.capture(escapes=True).split("\n")
    assert lines[0] == "\x1b[93m\x1b[44mYellow on blue\x1b[37m\x1b[40m"
    assert lines[1] == "\x1b[5m\x1b[91mBlinking red\x1b[0m\x1b[37m\x1b[40m"
    assert lines[2] == "\u2554\u2550\u2557 \u263a \u2665 \u00df"
    assert lines[3] == "\x1b[30m\x1b[47mBlack on grey\x1b[37m\x1b[40m"

    sent = [("Up", "00 48"), ("F3", "00 3D"), ("M-h", "00 23"), ("M-F1", "00 68"), ("C-PgUp", "00 84"),
            ("BTab", "00 0F"), ("Escape", "1B"), ("C-a", "01"), ("Enter", "0D"), ("BSpace", "08"),
            ("F10", "00 44"), ("C-Right", "00 74"), ("Home", "00 47"), ("End", "00 4F"), ("DC", "00 53")]
    for count, (key, code) in enumerate(sent, 1):
        p.tmux("send-keys", "-t", "probe", key)
        wait_until("the code of " + key, lambda: len(p.keys_seen()) >= count)
    assert p.keys_seen() == [code for _, code in sent]
    wait_until("the last key shown", lambda: "Last key: 00 53" in p.capture())

    p.tmux("send-keys", "-t", "probe", "q")
    assert p.wait_end() == "0"
    assert p.keys_seen()[-1] == "71"
    assert_given_back(p)


def test_sigterm_ends_in_order_and_gives_the_terminal_back(pane):
    p = pane()
    p.wait_ready()
    pid = int(wait_until("the pid file", lambda: p.read("pid.txt").strip()))
    os.kill(pid, 15)
    assert p.wait_end() == "0"
    assert_given_back(p)


def test_flood_of_random_bytes_neither_crashes_nor_blocks(pane):
    p = pane()
    p.wait_ready()
    rng = random.Random(7)
    for _ in range(20):
        # Any byte but "q", which would end the probe early.
        chunk = ["%02x" % b for b in (rng.randrange(256) for _ in range(100)) if b != 0x71]
        p.tmux("send-keys", "-t", "probe", "-H", *chunk)
    time.sleep(0.5)  # let whatever was left half-way end as keys
    # Still reading keys: a fresh key arrives in order and "q" still ends it in order.
    p.tmux("send-keys", "-t", "probe", "Down")
    wait_until("cursor down after the flood", lambda: p.keys_seen()[-1:] == ["00 50"])
    p.tmux("send-keys", "-t", "probe", "q")
    assert p.wait_end() == "0"
    assert_given_back(p)
