"""The door against bad input from a remote caller and a bad KESTRA.CFG: a
10 KiB paste at a prompt, random bytes and telnet commands, hang-ups at every
step of a session, positions and colours off the scale, and a configuration
file that is missing or short. Every end is orderly and EXITINFO.BBS holds
exactly what was accepted."""
import os
import random
import socket

import pytest

from kestra_e2e import (Caller, finish, free_port, make_bbs, put_string, read_exitinfo, read_log, start_door, USER,
                        EXITINFO_SIZE)

NAME, LOCATION, HANDLE, ATTRIBUTE, LENGTH, BIRTH, SEX = (USER + 0, USER + 36, USER + 266, USER + 434, USER + 482,
                                                         USER + 896, USER + 961)
# Each profile field as (offset, size), for comparing the caller's own data.
PROFILE = [(NAME, 36), (LOCATION, 26), (HANDLE, 36), (USER + 387, 16), (USER + 403, 16), (ATTRIBUTE, 1),
           (LENGTH, 2), (BIRTH, 9), (SEX, 1)]
IAC, NOP, AYT, DO, WILL, SB, SE = 255, 241, 246, 253, 251, 250, 240


def profile(record):
    return [bytes(record[o:o + n]) for o, n in PROFILE]


@pytest.fixture
def door(tmp_path):
    started = []

    def start(name="bbs", cfg=None):
        bbs = make_bbs(tmp_path / name, "--remote", "--ansi", cfg=cfg)
        port = free_port()
        proc = start_door(bbs, port)
        caller = Caller(port)
        started.append((proc, caller))
        return bbs, proc, caller

    yield start
    for proc, caller in started:
        caller.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def down(caller, times):
    for _ in range(times):
        caller.send(b"\x1b[B")
        caller.pump(0.1)


def test_a_10_kib_paste_at_a_prompt_keeps_the_first_18_characters(door):
    bbs, proc, c = door()
    expected = read_exitinfo(bbs)
    c.wait_for("YOUR SEX")
    down(c, 1)
    c.send(b"\r")
    c.wait_for("." * 18)
    paste = bytes(random.Random(9).choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij0123456789-") for _ in range(10240))
    c.send(paste)
    c.send(b"\r")
    c.wait_for(paste[:18].decode(), timeout=60)
    c.pump(1.0)
    put_string(expected, HANDLE, paste[:18].decode(), 35)
    assert read_exitinfo(bbs) == expected
    c.send(b"\x1b")
    c.wait_for("KESTRA 1.0")
    assert finish(proc, timeout=30) == 0
    final = read_exitinfo(bbs)
    assert len(final) == EXITINFO_SIZE and profile(final) == profile(expected)


def test_random_bytes_and_telnet_commands_at_the_menu_change_nothing(door):
    bbs, proc, c = door()
    before = profile(read_exitinfo(bbs))
    c.wait_for("YOUR SEX")
    rnd = random.Random(37)
    # No ESC (the menu's way out) and no CR (an edit): everything else may come.
    junk = bytes(b for b in (rnd.randrange(256) for _ in range(20000)) if b not in (13, 27))
    commands = [bytes([IAC, NOP]), bytes([IAC, AYT]), bytes([IAC, DO, 1]), bytes([IAC, WILL, 24]),
                bytes([IAC, SB, 24, 0]) + b"VT100" + bytes([IAC, SE]), bytes([IAC, IAC])]
    for i in range(0, len(junk), 500):
        c.sock.sendall(junk[i:i + 500].replace(b"\xff", b"") + rnd.choice(commands))
        c.pump(0.05)
    c.pump(1.0)
    assert proc.poll() is None, "the door ended on junk"
    # The menu still answers: the highlight moves and ESC ends the door in order.
    c.send(b"\x1b[B")
    c.pump(0.5)
    c.send(b"\x1b")
    c.wait_for("KESTRA 1.0")
    assert finish(proc, timeout=30) == 0
    final = read_exitinfo(bbs)
    assert len(final) == EXITINFO_SIZE
    assert profile(final) == before
    assert "Runtime error" not in read_log(bbs)


# A session as steps; each changes the record in a way the test can wait for.
def step_handle(c, expected):
    down(c, 1)  # from REAL NAME to HANDLE
    c.send(b"\r")
    c.wait_for("." * 18)
    c.send(b"Cut\r")
    put_string(expected, HANDLE, "Cut", 35)


def step_toggle(c, expected):
    down(c, 5)  # HANDLE to CLEAR SCREEN
    c.send(b"\r")
    expected[ATTRIBUTE] ^= 0x02


def step_sex(c, expected):
    down(c, 3)  # CLEAR SCREEN to YOUR SEX
    c.send(b"\r")
    expected[SEX] = 2


def step_typing(c, expected):
    c.send(b"\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A")  # up to GROUP/LOCATiON
    c.pump(0.2)
    c.send(b"\r")
    c.wait_for("." * 18)
    c.send(b"Half")  # never ended: nothing is stored


STEPS = [step_handle, step_toggle, step_sex, step_typing]


def wait_file(bbs, expected, c):
    for _ in range(100):
        if read_exitinfo(bbs) == expected:
            return
        c.pump(0.05)
    assert read_exitinfo(bbs) == expected


@pytest.mark.parametrize("accepted", range(len(STEPS) + 1))
def test_hanging_up_at_any_step_keeps_every_accepted_change(door, accepted):
    bbs, proc, c = door("bbs%d" % accepted)
    expected = read_exitinfo(bbs)
    if accepted == 0:
        c.pump(0.05)  # hang up while the door is still drawing its first screen
    else:
        c.wait_for("YOUR SEX")
    for step in STEPS[:accepted]:
        step(c, expected)
        wait_file(bbs, expected, c)
    c.sock.shutdown(socket.SHUT_RDWR)
    c.close()
    assert finish(proc, timeout=10) == 0
    assert "Carrier lost." in read_log(bbs)
    final = read_exitinfo(bbs)
    assert len(final) == EXITINFO_SIZE
    assert profile(final) == profile(expected)


@pytest.mark.parametrize("cfg", [
    bytes([0, 0, 0, 0, 200, 200, 255, 255, 16, 8, 99, 250, 1]),
    bytes([255, 255, 255, 255, 31, 15, 17, 9, 255, 255, 16, 7, 1]),
    bytes([75, 20, 70, 22, 15, 1, 11, 0, 14, 1, 15, 0, 1]),
], ids=["zeros and colours above 15", "255 everywhere", "near the edges"])
def test_positions_and_colours_off_the_scale_draw_and_work(door, cfg):
    bbs, proc, c = door(cfg=cfg)
    expected = read_exitinfo(bbs)
    c.wait_for("REAL NAME")  # the other labels may overwrite each other or scroll away
    c.pump(1.0)
    assert proc.poll() is None
    down(c, 1)
    c.send(b"\r")
    c.pump(0.5)
    c.send(b"Edge\r")
    put_string(expected, HANDLE, "Edge", 35)
    wait_file(bbs, expected, c)
    c.send(b"\x1b")
    c.wait_for("KESTRA 1.0")
    assert finish(proc, timeout=30) == 0
    assert "Runtime error" not in read_log(bbs)


@pytest.mark.parametrize("content,code", [(None, 2), (b"\x0b\x07\x21", 100)], ids=["missing", "short"])
def test_a_missing_or_short_kestra_cfg_ends_the_door_with_a_run_time_error(tmp_path, content, code):
    bbs = make_bbs(tmp_path, "--remote", "--ansi")
    path = os.path.join(bbs, "door", "KESTRA.CFG")
    os.remove(path)
    if content is not None:
        with open(path, "wb") as f:
            f.write(content)
    before = read_exitinfo(bbs)
    port = free_port()
    proc = start_door(bbs, port)
    c = Caller(port)
    try:
        assert finish(proc, timeout=30) == code
        try:
            c.pump(0.3)
        except OSError:  # the door has gone: answering its negotiation fails
            pass
        assert "REAL NAME" not in c.text()
        assert ("Runtime error %d at 0011:" % code) in read_log(bbs)
        assert profile(read_exitinfo(bbs)) == profile(before)
        if content is None:
            assert not os.path.exists(path)
    finally:
        c.close()
        if proc.poll() is None:
            proc.kill()
