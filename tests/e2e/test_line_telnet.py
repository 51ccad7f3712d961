"""The distribution's telnet client, in a pty, talking to a program on the
door's own telnet line: typed keys arrive as they were typed, sent text
appears, and neither side sees any of the option negotiation."""
import os
import socket
import subprocess
import time

import pexpect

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
