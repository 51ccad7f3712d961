"""The door end to end: a remote caller over telnet on 127.0.0.1, the
caller's screen rendered by pyte, EXITINFO.BBS checked byte for byte."""
import os
import time

import pytest

from kestra_e2e import (Caller, Tmux, cell_colours, colours_of, finish, free_port, have, make_bbs, put_string,
                        read_exitinfo, read_log, start_door, u16, wait_listening, USER)

LABELS = ["         REAL NAME ", "            HANDLE ", "       DATA NUMBER ", "      VOiCE NUMBER ",
          "    GROUP/LOCATiON ", "     SCREEN LENGTH ", "      CLEAR SCREEN ", " FULLSCREEN EDiTOR ",
          "     DATE OF BiRTH ", "          YOUR SEX "]
# The delivered KESTRA.CFG: menu at 11,7, answers at 33,7; highlight 15 on 1,
# plain 11 on 0, typing 14 on 1, answers 15 on 0, real name allowed.
MENU_X, MENU_Y, ANSWER_X, ANSWER_Y = 11, 7, 33, 7
HIGHLIGHT, PLAIN = 0x1F, 0x0B
HANDLE, SCREEN_LENGTH, ATTRIBUTE, LOCATION = USER + 266, USER + 482, USER + 434, USER + 36
WRITE_TIME, STATUS_PAGE = 1307, 2263


def down(caller, times=1):
    for _ in range(times):
        caller.send(b"\x1b[B")
        caller.pump(0.2)


@pytest.fixture
def door(tmp_path):
    started = []

    def start(*bbs_args, env=None):
        bbs = make_bbs(tmp_path / ("bbs%d" % len(started)), "--remote", *bbs_args)  # a BBS of its own each
        port = free_port()
        proc = start_door(bbs, port, env)
        caller = Caller(port)
        started.append((proc, caller))
        return bbs, proc, caller

    yield start
    for proc, caller in started:
        caller.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_ansi_caller_sees_the_menu_and_every_change_is_on_disk(door):
    bbs, proc, c = door("--ansi")
    expected = read_exitinfo(bbs)
    c.wait_for("YOUR SEX")
    c.pump(0.5)
    for k, label in enumerate(LABELS):
        row = MENU_Y + k
        assert c.line(row - 1)[MENU_X - 1:MENU_X - 1 + 19] == label
        want = colours_of(HIGHLIGHT if k == 0 else PLAIN)
        assert cell_colours(c.cell(MENU_X + 5, row)) == want, label
    assert c.line(ANSWER_Y - 1)[ANSWER_X - 1:].startswith("DEMO CALLER")

    # Cursor down redraws label 1 plain and label 2 highlighted, and nothing more.
    c.send(b"\x1b[B")
    sent = c.pump(0.5)
    assert sent == (b"\x1b[36m\x1b[40m\x1b[19D" + LABELS[0].encode() + b"\x1b[8;11H\x1b[37m\x1b[44m" +
                    LABELS[1].encode())

    # HANDLE: Enter, type, Enter (a client sending CR LF).
    c.send(b"\r\n")
    c.wait_for("." * 18)
    c.send(b"Neo\r\n")
    c.pump(0.5)
    put_string(expected, HANDLE, "Neo", 35)
    assert read_exitinfo(bbs) == expected

    # SCREEN LENGTH: "-1" stores 65535 (a client sending CR NUL).
    down(c, 4)
    c.send(b"\r\x00")
    c.pump(0.3)
    c.send(b"-1\r\x00")
    c.pump(0.5)
    expected[SCREEN_LENGTH:SCREEN_LENGTH + 2] = b"\xff\xff"
    assert read_exitinfo(bbs) == expected
    assert "65535" in c.line(ANSWER_Y + 5 - 1)

    # CLEAR SCREEN toggled twice gives the Attribute byte back.
    down(c)
    c.send(b"\r")
    c.pump(0.5)
    flipped = bytearray(expected)
    flipped[ATTRIBUTE] ^= 0x02
    assert read_exitinfo(bbs) == flipped
    c.send(b"\r")
    c.pump(0.5)
    assert read_exitinfo(bbs) == expected
    assert len(read_exitinfo(bbs)) == 2363

    c.send(b"\x1b")
    c.wait_for("KESTRA 1.0")
    assert finish(proc) == 0
    final = read_exitinfo(bbs)
    hhmm = final[WRITE_TIME + 1:WRITE_TIME + 6].decode()
    assert final[WRITE_TIME] == 5 and hhmm[2] == ":" and hhmm.replace(":", "").isdigit()
    assert final[STATUS_PAGE] == 1
    assert final[HANDLE + 1:HANDLE + 4] == b"Neo"


def test_avatar_and_plain_callers_get_their_own_forms(door):
    _, proc, c = door("--avatar")
    c.wait_for("YOUR SEX")
    c.pump(0.5)
    avatar = bytes(c.data)
    labels = avatar.find(b"\x16\x08\x07\x0b")  # goto row 7, column 11: the menu after KESTRA.ANS
    assert labels > 0
    assert b"\x1b" not in avatar[labels:]  # KESTRA.ANS is shown as it is; the door's own output is AVATAR
    assert LABELS[0].encode() in avatar[labels:]
    c.send(b"\x1b")
    c.pump(1.0)
    assert finish(proc) == 0

    _, proc, c = door("--plain")
    c.wait_for("YOUR SEX")
    c.pump(0.5)
    plain = bytes(c.data)
    plain = plain[plain.find(b"REAL NAME") - 40:]  # the menu, behind KESTRA.ANS
    assert b"\x1b" not in plain
    assert plain.replace(b"\x16\x01\x03\x0c", b"").find(b"\x16") < 0  # only the clear-screen code
    positions = [plain.find(label.encode()) for label in LABELS]
    assert all(p >= 0 for p in positions) and positions == sorted(positions)
    c.send(b"\x1b")
    c.pump(1.0)
    assert finish(proc) == 0


def test_carrier_loss_while_typing_keeps_what_was_accepted(door):
    bbs, proc, c = door("--ansi")
    expected = read_exitinfo(bbs)
    c.wait_for("YOUR SEX")
    down(c, 6)  # CLEAR SCREEN
    c.send(b"\r")
    c.pump(0.5)
    expected[ATTRIBUTE] ^= 0x02
    c.send(b"\x1b[A\x1b[A")  # up to GROUP/LOCATiON
    c.pump(0.3)
    c.send(b"\r")
    c.wait_for("." * 18)
    c.send(b"Half")
    c.pump(0.3)
    c.close()
    assert finish(proc, timeout=10) == 0
    assert "Carrier lost." in read_log(bbs)
    final = read_exitinfo(bbs)
    assert final[ATTRIBUTE] == expected[ATTRIBUTE]
    assert final[LOCATION:LOCATION + 26] == expected[LOCATION:LOCATION + 26]


@pytest.mark.skipif(not have("tmux") or not have("telnet"), reason="needs tmux and telnet")
def test_real_telnet_client_shows_the_menu_without_negotiation_garbage(tmp_path):
    bbs = make_bbs(tmp_path, "--remote", "--ansi")
    port = free_port()
    proc = start_door(bbs, port)
    wait_listening(port)  # a telnet started too early would find nobody and end
    tmux = Tmux(tmp_path, "telnet 127.0.0.1 %d" % port, env={"TERM": "xterm"})
    try:
        screen = tmux.wait_for("YOUR SEX")
        for label in LABELS:
            assert label.strip() in screen
        assert "\u00ff" not in screen and "\ufffd" not in screen and "[0;" not in screen
        tmux.keys("Escape")
        assert finish(proc) == 0
    finally:
        tmux.kill()
        if proc.poll() is None:
            proc.kill()
