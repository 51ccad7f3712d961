"""The files the door shares with the BBS and its other nodes, end to end: a
link planted in a node file's place is refused, a node message's open code
ends with its line, a drive path stays on its drive, and a host that spells
its files in lower case finds the ones the door makes."""
import os

import pytest

from kestra_e2e import KESTRA, Caller, Tmux, finish, free_port, have, make_bbs, start_door

MULTI_LINE, EMBEDDED_COMMAND, LOG_NAME = 1538, 1496, 1410
MENU = "YOUR SEX"
REFUSED = ": a symbolic link, not %s (other programs write in this directory)"


def set_config(bbs, offset, data, name="CONFIG.RA"):
    with open(os.path.join(bbs, name), "r+b") as f:
        f.seek(offset)
        f.write(data)


def multi_line_bbs(path, *args):
    bbs = make_bbs(path, "--remote", *args)
    set_config(bbs, MULTI_LINE, b"\x01")
    return bbs


def call_and_hang_up(bbs):
    """A caller who waits for the menu and hangs up; returns what the caller
    received and the door's standard error."""
    port = free_port()
    door = start_door(bbs, port)
    caller = Caller(port)
    try:
        caller.wait_for(MENU)
        caller.pump(0.5)
    finally:
        caller.close()
    assert finish(door) == 0
    return bytes(caller.data), door.stderr.read().decode("utf-8", "replace")


def test_links_planted_in_place_of_node_files_are_refused(tmp_path):
    bbs = multi_line_bbs(tmp_path / "bbs")
    secret = tmp_path / "secret"
    secret.write_bytes(b"TOP SECRET\r\n")
    for name in ("UserDoes.1", "NODE1.RA"):
        os.symlink(secret, os.path.join(bbs, name))
    received, stderr = call_and_hang_up(bbs)
    assert b"TOP SECRET" not in received
    assert secret.read_bytes() == b"TOP SECRET\r\n"
    for name in ("UserDoes.1", "NODE1.RA"):
        assert os.path.islink(os.path.join(bbs, name)), name
    real = os.path.realpath(bbs)
    for line in ("kestra: %s/UserDoes.1" % real + REFUSED % "followed",
                 "kestra: %s/UserDoes.1" % real + REFUSED % "deleted",
                 "kestra: %s/NODE1.RA" % real + REFUSED % "followed"):
        assert line in stderr.splitlines(), stderr


def test_a_link_in_place_of_exitinfo_stops_the_door_before_the_session(tmp_path):
    bbs = multi_line_bbs(tmp_path / "bbs")
    record = tmp_path / "record"
    os.rename(os.path.join(bbs, "EXITINFO.BBS"), record)
    before = record.read_bytes()
    os.symlink(record, os.path.join(bbs, "EXITINFO.BBS"))
    port = free_port()
    door = start_door(bbs, port, {"KESTRA_ACCEPT_TIMEOUT": "1"})
    assert finish(door) == 0
    stderr = door.stderr.read().decode("utf-8", "replace")
    assert "kestra: %s/EXITINFO.BBS" % os.path.realpath(bbs) + REFUSED % "followed" in stderr
    assert record.read_bytes() == before


def test_a_code_left_open_in_a_node_message_ends_with_its_line(tmp_path):
    bbs = multi_line_bbs(tmp_path / "bbs", "--plain")
    set_config(bbs, EMBEDDED_COMMAND, b"\x01")
    mark = tmp_path / "ran"
    with open(os.path.join(bbs, "NODE1.RA"), "wb") as f:
        f.write(b"HI \x18touch %s PWNED\r\nSEE \x0b!SECRET\r\nBYE\r\n" % str(mark).encode())
    received, _ = call_and_hang_up(bbs)
    # The three lines with their line ends, then the clear behind them.
    assert b"HI \r\nSEE \r\nBYE\r\n:\b \b\x16\x01\x03\x0c" in received
    assert b"PWNED" not in received and b"SECRET" not in received
    assert not mark.exists()
    assert not os.path.exists(os.path.join(bbs, "NODE1.RA"))


def test_the_log_named_above_the_drive_root_stays_on_the_drive(tmp_path):
    bbs = make_bbs(tmp_path / "bbs", "--remote")
    name = b"C:\\..\\..\\KESTRA.LOG"
    set_config(bbs, LOG_NAME, bytes([len(name)]) + name)
    call_and_hang_up(bbs)
    assert os.path.exists(os.path.join(bbs, "KESTRA.LOG"))
    assert not os.path.exists(tmp_path / "KESTRA.LOG")


@pytest.mark.skipif(not have("tmux"), reason="needs tmux")
def test_a_lower_case_host_finds_the_activity_file_and_the_page_status(tmp_path):
    bbs = make_bbs(tmp_path / "bbs")
    for entry in os.listdir(bbs):
        if os.path.isfile(os.path.join(bbs, entry)):
            os.rename(os.path.join(bbs, entry), os.path.join(bbs, entry.lower()))
    set_config(bbs, MULTI_LINE, b"\x01", name="config.ra")
    env = "RA=%s KESTRA_DRIVE_C=%s KESTRA_HOME=%s/door" % (bbs, bbs, bbs)
    tmux = Tmux(tmp_path, "cd %s && %s %s; echo EXIT=$?; sleep 60" % (bbs, env, KESTRA),
                env={"TERM": "xterm-256color"})
    try:
        tmux.wait_for(MENU)
        assert "userdoes.1" in os.listdir(bbs)
        tmux.keys("M-o")
        tmux.wait_for("Paging options: Paging Hours/Off/oN. (H/O/N)")
        tmux.keys("n")
        tmux.wait_for("[PAGE ON]")
        tmux.keys("M-h")
        tmux.wait_for("EXIT=0")
    finally:
        tmux.kill()
    files = os.listdir(bbs)
    assert "pagestat.ra" in files and "PAGESTAT.RA" not in files
    with open(os.path.join(bbs, "pagestat.ra"), "rb") as f:
        assert f.read() == b"3\r\n"
    assert not any(n.lower() == "userdoes.1" for n in files)
    assert "exitinfo.bbs" in files and "EXITINFO.BBS" not in files  # stored where the host keeps it
