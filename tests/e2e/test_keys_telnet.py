"""A remote caller's keys end to end: the caller's own control keys and
cursor sequences edit a field as the sysop's keys would, and a caller who
sends a bare ESC "[" does not hold the door."""
from kestra_e2e import Caller, finish, free_port, make_bbs, put_string, read_exitinfo, start_door, USER

HANDLE = USER + 266


def start(tmp_path):
    bbs = make_bbs(tmp_path, "--remote", "--ansi")
    port = free_port()
    proc = start_door(bbs, port)
    return bbs, proc, Caller(port)


def test_callers_control_keys_edit_the_handle(tmp_path):
    bbs, proc, c = start(tmp_path)
    try:
        expected = read_exitinfo(bbs)
        c.wait_for("YOUR SEX")
        c.send(b"\x1b[B")  # to HANDLE
        c.pump(0.3)
        c.send(b"\r")
        c.wait_for("." * 18)
        # abcd; left twice; DEL takes the "c"; Ctrl-A to the word's start;
        # Ctrl-V to overwrite; Z over the "a"; Ctrl-F to the end; e appended.
        c.send(b"abcd\x1b[D\x1b[D\x7f\x01\x16Z\x06e")
        c.pump(0.5)
        c.send(b"\r")
        c.pump(0.5)
        put_string(expected, HANDLE, "Zbde", 35)
        assert read_exitinfo(bbs) == expected
        assert "Zbde" in c.text()
        c.send(b"\x1b")
        assert finish(proc) == 0
    finally:
        c.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_bare_esc_bracket_is_taken_as_esc_and_ends_the_menu(tmp_path):
    bbs, proc, c = start(tmp_path)
    try:
        c.wait_for("YOUR SEX")
        c.pump(0.3)
        c.send(b"\x1b[")
        # Without a bound on the wait for the third byte the door would wait
        # here for good; the generous timeout only catches that.
        assert finish(proc, timeout=15) == 0
    finally:
        c.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
