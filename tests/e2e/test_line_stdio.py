"""KESTRA_LINE=stdio on a terminal: the line is raw while the program runs
(no echo, no signal keys, CR as typed) and the terminal's mode is exactly as
before afterwards, on an orderly end and on SIGTERM."""
import os
import signal

import pexpect

BUILD = os.environ.get("KESTRA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PROBE = os.path.join(BUILD, "lineprobe")


def spawn():
    env = dict(os.environ, KESTRA_LINE="stdio", KESTRA_CONSOLE="none")
    env.pop("KESTRA_LINE_CHARSET", None)
    # The terminal's mode before and after the probe, which runs in the foreground.
    script = 'stty -g; echo "MODE-END"; %s; stty -g; echo "MODE-END"' % PROBE
    child = pexpect.spawn("/bin/sh", ["-c", script], env=env, timeout=20)
    child.expect(r"([^\r\n]+)\r\nMODE-END\r\n")
    return child, child.match.group(1)


def probe_pid(child):
    with open("/proc/%d/task/%d/children" % (child.pid, child.pid)) as f:
        return int(f.read().split()[0])


def mode_after(child):
    child.expect(r"([^\r\n]+)\r\nMODE-END\r\n")
    mode = child.match.group(1)
    child.expect(pexpect.EOF)
    return mode


def test_raw_while_running_and_given_back_after():
    child, before = spawn()
    child.expect_exact("READY\r\n\xc9\xcd\xbb\r\n".encode("latin-1"))
    # Ctrl-C is a key like any other, Enter is a bare CR, nothing is echoed.
    reports = []
    for key in ["x", "\x03", "\r", "q"]:
        child.send(key)
        child.expect(rb"got ([0-9A-F]{2})\r\n")
        reports.append((child.before, child.match.group(1)))
    assert reports == [(b"", b"78"), (b"", b"03"), (b"", b"0D"), (b"", b"71")]
    child.expect_exact("BYE\r\n")
    assert mode_after(child) == before


def test_sigterm_gives_the_terminal_back():
    child, before = spawn()
    child.expect_exact(b"READY\r\n")
    os.kill(probe_pid(child), signal.SIGTERM)
    assert mode_after(child) == before
