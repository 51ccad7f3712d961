"""The distribution's telnet client, in a pty, talking to a program on the
door's own telnet line: typed keys arrive as they were typed, sent text
appears, and neither side sees any of the option negotiation; while the door
waits for its caller, the sysop reads where and until when."""
import os
import socket
import subprocess
import time

import pexpect

from kestra_e2e import Caller, finish, make_bbs, start_door

BUILD = os.environ.get("KESTRA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PROBE = os.path.join(BUILD, "lineprobe")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something listens on the TCP port (from /proc, no tools needed)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for row in f:
                    fields = row.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "0A":
                        return True
        except OSError:
            pass
    return False


def start_probe(port, charset=None):
    env = dict(os.environ, KESTRA_LINE="telnet:127.0.0.1:%d" % port, KESTRA_ACCEPT_TIMEOUT="30",
               KESTRA_CONSOLE="none")
    env.pop("KESTRA_LINE_CHARSET", None)
    if charset:
        env["KESTRA_LINE_CHARSET"] = charset
    probe = subprocess.Popen([PROBE], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.time() + 20
    while time.time() < deadline and not listening(port):
        time.sleep(0.05)
    return probe


def run_session(charset):
    port = free_port()
    probe = start_probe(port, charset)
    client = pexpect.spawn("telnet", ["127.0.0.1", str(port)], env=dict(os.environ, TERM="xterm", LANG="C.UTF-8"),
                           timeout=20)
    try:
        client.expect_exact("Escape character is '^]'.\r\n")
        client.expect_exact("READY\r\n")
        shown = client.before
        client.expect_exact("\r\n")
        boxes = client.before
        # Every report comes right behind the previous one: nothing else arrived.
        between = []
        for key in "ab\rq":
            client.send(key)
            client.expect_exact("got %02X\r\n" % ord(key))
            between.append(client.before)
        client.expect_exact("BYE\r\n")
        between.append(client.before)
        client.expect(pexpect.EOF)
        probe.wait(timeout=20)
        return shown, boxes, between, probe
    finally:
        client.close(force=True)
        if probe.poll() is None:
            probe.kill()
            probe.wait()


def test_keys_arrive_and_text_appears_without_negotiation_garbage():
    shown, boxes, between, probe = run_session(None)
    # Nothing between the client's banner and the first text, and Enter is one CR:
    # no LF or NUL behind it, no telnet command bytes among the keys.
    assert shown == b""
    assert boxes == b"\xc9\xcd\xbb"
    assert between == [b""] * 5
    assert probe.returncode == 0


def test_utf8_line_shows_code_page_437_glyphs():
    shown, boxes, between, probe = run_session("utf8")
    assert shown == b""
    assert boxes.decode("utf-8") == "╔═╗"
    assert between == [b""] * 5
    assert probe.returncode == 0


def test_the_door_tells_the_sysop_where_it_waits_for_a_caller_and_until_when(tmp_path):
    bbs = make_bbs(tmp_path, "--remote", "--ansi")
    port = free_port()
    first = time.time()
    proc = start_door(bbs, port)  # no console, 30 s to wait
    try:
        deadline = time.time() + 20
        while time.time() < deadline and not listening(port):
            time.sleep(0.05)
        last = time.time()
        caller = Caller(port)
        try:
            caller.wait_for("YOUR SEX")
            caller.send(b"\x1b")
            caller.pump(1.0)
        finally:
            caller.close()
        assert finish(proc) == 0
        # On standard error, as the door's other texts for the sysop alone; the
        # date too when the wait would end on another day.
        text = proc.stderr.read().decode()
        ends = set()
        for t in range(int(first) + 30, int(last) + 32):
            ends.update(time.strftime(f, time.localtime(t)) for f in ("%H:%M:%S", "%Y-%m-%d %H:%M:%S"))
        told = "Waiting for a caller on 127.0.0.1:%d until " % port
        assert text.startswith(told) and text.endswith("\n") and text.count("\n") == 1, text
        assert text[len(told):-1] in ends, text
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
