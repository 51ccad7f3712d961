"""The caller's line at its edges, end to end: the door negotiates before
its first byte, its goodbye text reaches the caller before it hangs up, it
serves telnet on a socket handed over by socat to the distribution's telnet
client, telnet protocol errors (a compressed stream the door never offered
among them) never become keys, and a number in a line setting is taken
whole or told about."""
import os
import re
import subprocess
import time
import zlib

import pytest

from pyte_compare import run_on_socket
from kestra_e2e import (KESTRA, Caller, Tmux, finish, free_port, have, make_bbs, read_exitinfo, read_log,
                        start_door, wait_listening, USER)

HANDLE = USER + 266
IAC, SB, SE = 255, 250, 240


def door_env(bbs, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRA_")}
    env.update({"RA": bbs, "KESTRA_DRIVE_C": bbs, "KESTRA_HOME": os.path.join(bbs, "door"), "KESTRA_CONSOLE": "none"})
    env.update(extra)
    return env


def first_screen(tmp_path, name, delay):
    bbs = make_bbs(tmp_path / name, "--remote", "--avatar")
    port = free_port()
    proc = start_door(bbs, port)
    caller = Caller(port, answer_delay=delay)
    try:
        caller.wait_for("YOUR SEX")
        caller.pump(0.5)
        caller.send(b"\x1b")
        caller.pump(1.0)
        assert finish(proc) == 0
        return bytes(caller.data[:bytes(caller.data).index(b"YOUR SEX") + 8])
    finally:
        caller.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_avatar_caller_gets_the_same_screen_however_late_its_client_answers(tmp_path):
    at_once = first_screen(tmp_path, "at-once", 0)
    # The menu's row 13 is a CR inside an AVATAR cursor move: sent bare once binary is agreed.
    assert b"\x16\x08\x0d" in at_once and b"\r\x00" not in at_once
    assert first_screen(tmp_path, "late", 0.5) == at_once
    # A client that never answers gets NVT rules: every CR not part of CR LF is followed by NUL.
    assert first_screen(tmp_path, "never", None) == re.sub(b"\r(?!\n)", b"\r\x00", at_once)


def bye_bbs(tmp_path):
    bbs = make_bbs(tmp_path, "--remote", "--ansi")
    # The first display file hangs up (Ctrl-K "X") right after its text.
    with open(os.path.join(bbs, "door", "KESTRA.ANS"), "wb") as f:
        f.write(b"BYE\x0bX")
    return bbs


GOODBYE = b":\x08 \x08\x1b[0;36m\x1b[2J\x1b[HBYE"


def test_goodbye_text_reaches_a_telnet_caller_before_the_hang_up(tmp_path):
    bbs = bye_bbs(tmp_path)
    port = free_port()
    proc = start_door(bbs, port)
    caller = Caller(port)
    try:
        caller.pump(10)  # until the door closes the connection
        assert bytes(caller.data) == GOODBYE
        assert finish(proc, timeout=10) == 0
        assert read_log(bbs).endswith(" Carrier lost.\r\n")
    finally:
        caller.close()


def test_goodbye_text_reaches_a_caller_on_an_inherited_socket(tmp_path):
    bbs = bye_bbs(tmp_path)
    received, proc = run_on_socket(lambda fd: [KESTRA], lambda fd: door_env(bbs, KESTRA_LINE="fd:%d" % fd), cwd=bbs,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert proc.returncode == 0
    assert bytes(received) == GOODBYE
    assert read_log(bbs).endswith(" Carrier lost.\r\n")


@pytest.mark.skipif(not (have("socat") and have("telnet") and have("tmux")), reason="needs socat, telnet and tmux")
def test_telnet_server_on_a_socket_from_socat_with_the_real_telnet_client(tmp_path):
    bbs = make_bbs(tmp_path / "bbs", "--remote", "--ansi")
    port = free_port()
    env = door_env(bbs, KESTRA_LINE="telnetd-fd:0", KESTRA_LINE_CHARSET="auto")
    socat = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port, "EXEC:" + KESTRA], cwd=bbs,
                             env=env, stderr=subprocess.PIPE)
    tmux = None
    try:
        wait_listening(port)
        tmux = Tmux(tmp_path, "telnet 127.0.0.1 %d; echo EXIT=$?; sleep 30" % port,
                    env={"TERM": "xterm-256color", "LANG": "C.UTF-8"})
        # The client said xterm-256color: the frame arrives as UTF-8.
        screen = tmux.wait_for("YOUR SEX")
        assert "\u2554\u2550\u2550" in screen and "REAL NAME" in screen

        def highlighted(label):
            row = [r for r in tmux.capture(colours=True).splitlines() if label in r][0]
            return "44m" in row[:row.index(label)]

        assert highlighted("REAL NAME") and not highlighted("HANDLE")
        # Character mode: Down arrives without Enter and moves the highlight.
        tmux.keys("Down")
        deadline = time.monotonic() + 10
        while not highlighted("HANDLE") and time.monotonic() < deadline:
            time.sleep(0.05)
        assert highlighted("HANDLE") and not highlighted("REAL NAME")
        # No local echo (each character shows once, from the door), and Backspace works.
        tmux.keys("Enter")
        tmux.wait_for("." * 18)
        tmux.keys("N", "e", "o", "x", "BSpace", "Enter")
        tmux.wait_for("HANDLE  \u2502 Neo ")
        tmux.keys("Escape")
        tmux.wait_for("EXIT=")
        assert "Connection closed by foreign host." in tmux.capture()
        assert socat.wait(timeout=10) == 0
        record = read_exitinfo(bbs)
        assert record[HANDLE:HANDLE + 4] == b"\x03Neo"
    finally:
        if tmux:
            tmux.kill()
        if socat.poll() is None:
            socat.kill()
            socat.wait()


def test_telnet_protocol_errors_type_nothing(tmp_path):
    bbs = make_bbs(tmp_path, "--remote", "--ansi")
    port = free_port()
    proc = start_door(bbs, port)
    c = Caller(port)
    try:
        c.wait_for("YOUR SEX")
        c.send(b"\x1b[B")
        c.pump(0.3)
        c.send(b"\r")
        c.wait_for("." * 18)
        # A 20 KiB sub-negotiation, beyond what libtelnet collects.
        c.sock.sendall(bytes([IAC, SB, 24]) + b"Q" * 20480 + bytes([IAC, SE]))
        c.pump(0.5)
        # A compressed stream the door never offered, its text "evil\r" inside.
        c.sock.sendall(bytes([IAC, SB, 86, IAC, SE]) + zlib.compress(b"evil\r"))
        c.pump(0.5)
        c.send(b"Neo\r")
        c.pump(0.5)
        assert read_exitinfo(bbs)[HANDLE:HANDLE + 4] == b"\x03Neo"
        c.send(b"\x1b")
        c.pump(1.0)
        assert finish(proc) == 0
    finally:
        c.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_a_broken_compressed_stream_types_nothing_and_the_door_keeps_running(tmp_path):
    bbs = make_bbs(tmp_path, "--remote", "--ansi")
    port = free_port()
    proc = start_door(bbs, port)
    c = Caller(port)
    try:
        c.wait_for("YOUR SEX")
        c.pump(0.5)
        menu, shown = c.text(), len(c.data)
        # A compressed stream the door never offered, its bytes no zlib stream;
        # then Esc (which leaves the menu), and Down and Enter, in later reads.
        c.sock.sendall(bytes([IAC, SB, 86, IAC, SE]) + b"not zlib")
        c.pump(0.5)
        c.sock.sendall(b"\x1b")
        c.pump(1.5)
        c.sock.sendall(b"\x1b[B\r")
        c.pump(1.0)
        assert proc.poll() is None, "the door ended"
        assert c.text() == menu and len(c.data) == shown
        # The caller hangs up: the door ends as after any hang-up.
        c.close()
        assert finish(proc) == 0
        assert read_log(bbs).endswith(" Carrier lost.\r\n")
    finally:
        c.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


NO_BBS = " \u25a0 No BBS system detected, halting !\n".encode()
SECONDS = [
    ("KESTRA_DEAD_PEER_TIMEOUT", value, "from 0 to 3600; using 60") for value in ["abc", "60s", "0x10", "1e2", "30 ", "-1"]
] + [("KESTRA_DEAD_PEER_TIMEOUT", "99999", "from 0 to 3600; using 3600"),
     ("KESTRA_ACCEPT_TIMEOUT", "5m", "from 0 to 86400; using 300")]


@pytest.mark.parametrize("name,value,told", SECONDS, ids=["%s=%r" % row[:2] for row in SECONDS])
def test_a_number_of_seconds_that_is_no_number_is_told_with_what_is_used(tmp_path, name, value, told):
    env = door_env(str(tmp_path), **{name: value})
    del env["RA"]
    proc = subprocess.run([KESTRA], cwd=str(tmp_path), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=30)
    # The door goes on as it would with the value it names (here: to find no BBS).
    cause = "kestra: no CONFIG.RA in %s/ (the start-up directory); RA is not set\n" % os.path.realpath(tmp_path)
    setting = 'kestra: %s="%s" is not a number of seconds %s\n' % (name, value, told)
    assert (proc.returncode, proc.stderr) == (0, NO_BBS + setting.encode() + cause.encode())


@pytest.mark.parametrize("port", ["0", "99999", "65536", "x"])
def test_a_port_outside_1_to_65535_is_no_line(tmp_path, port):
    bbs = make_bbs(tmp_path, "--remote")
    line = "telnet::" + port
    proc = subprocess.run([KESTRA], cwd=bbs, env=door_env(bbs, KESTRA_LINE=line, KESTRA_ACCEPT_TIMEOUT="60"),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    lines = proc.stderr.decode().split("\n")
    assert proc.returncode == 0 and lines[0] == "Unable to initialize fossil driver!!"
    # The cause is the last line (after the three bells).
    assert lines[-2].lstrip("\a") == 'kestra: KESTRA_LINE=%s: "%s" is not a port number from 1 to 65535' % (line, port)
    assert lines[-1] == ""
