"""A display file full of embedded codes, shown to a remote caller by the
sysop's function key (Alt+F1 in the tmux console runs "#BULLETIN"): the
bytes each kind of caller (ANSI, AVATAR, plain) receives, byte for byte."""
import os

import pytest

from kestra_e2e import KESTRA, Caller, Tmux, free_port, have, make_bbs, wait_listening

pytestmark = pytest.mark.skipif(not have("tmux"), reason="needs tmux")

# Clear, colours, a doubled backquote, cursor moves absolute and relative, a
# repeat, clear to end of line, the caller's first name and the node number,
# a Ctrl-K colour and a blinking attribute.
BULLETIN = (b"`S:`F14:Hi \x06W``!`L:\r\n`B1:`G10,5:`D196,5:`E:`A7:\x0bW`X+2:`Y-1:"
            b"\x0b[1Ex`A135:yEND")

CLEAR = b":\x08 \x08"

GOLDEN = {
    "ansi": CLEAR + b"\x1b[0;36m\x1b[2J\x1b[H" + b"\x1b[1;33mHi JOHN`!\x1b[0;33m\r\n\x1b[44m\x1b[5;10H"
            + b"\xc4" * 5 + b"\x1b[K\x1b[37;40m01\x1b[2C\x1b[1A\x1b[1;33;44mx\x1b[0;5myEND",
    "avatar": CLEAR + b"\x16\x01\x03\x0c" + b"\x16\x01\x0eHi JOHN`!\x16\x01\x06\r\n\x16\x01\x16\x16\x08\x05\x0a"
              + b"\x19\xc4\x05\x16\x07\x16\x01\x0701\x16\x08\x05\x13\x16\x03\x16\x01\x1ex\x16\x01\x07\x16\x02yEND",
    # A plain terminal: no colours, moves made of line ends, blanks and
    # backspaces, the clear to end of line as blanks up to column 80; the
    # node number then wraps to the next row and the cursor cannot go up.
    "plain": CLEAR + b"\x16\x01\x03\x0c" + b"Hi JOHN`!\r\n" + b"\r\n" * 3 + b" " * 9 + b"\xc4" * 5 + b" " * 65
             + b"01  xyEND",
}


def show_bulletin(tmp_path, terminal):
    bbs = make_bbs(tmp_path / "bbs", "--remote", "--" + terminal, "--name", "JOHN Q PUBLIC")
    with open(os.path.join(bbs, "TEXT", "BULLETIN.RDU"), "wb") as f:
        f.write(BULLETIN)
    port = free_port()
    env = "RA=%s KESTRA_DRIVE_C=%s KESTRA_HOME=%s/door KESTRA_ACCEPT_TIMEOUT=30 KESTRA_LINE=telnet:127.0.0.1:%d" % (
        bbs, bbs, bbs, port)
    tmux = Tmux(tmp_path, "cd %s && %s %s; echo EXIT=$?; sleep 60" % (bbs, env, KESTRA),
                env={"TERM": "xterm-256color"})
    caller = None
    try:
        wait_listening(port)
        caller = Caller(port)
        caller.wait_for("YOUR SEX")
        tmux.wait_for("[F9]=Help")
        caller.pump(0.5)
        start = len(caller.data)
        tmux.keys("M-F1")
        for _ in range(150):
            caller.pump(0.1)
            if b"END" in caller.data[start:]:
                break
        sent = bytes(caller.data[start:])
        caller.send(b"\x1b")
        tmux.wait_for("EXIT=0")
        return sent, caller
    finally:
        if caller:
            caller.close()
        tmux.kill()


@pytest.mark.parametrize("terminal", ["ansi", "avatar", "plain"])
def test_each_caller_receives_the_codes_in_its_own_form(tmp_path, terminal):
    sent, caller = show_bulletin(tmp_path, terminal)
    assert b"END" in sent, sent
    assert sent[:sent.index(b"END") + 3] == GOLDEN[terminal]
    if terminal == "ansi":
        # Rendered by a real terminal: the codes did their work.
        assert caller.line(0).startswith("Hi JOHN`!")
        assert caller.line(4)[9:14] == "\u2500" * 5
        assert caller.line(4)[14:16] == "01"
        assert caller.line(3)[18:23] == "xyEND"
