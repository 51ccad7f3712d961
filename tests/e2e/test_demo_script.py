"""./scripts/demo.sh in a terminal: it says that it builds, names the demo BBS
it made, and removes it at the end unless --keep; a log it names exists; with
--telnet --port N the door tells on its screen where it waits for the caller."""
import os
import re
import subprocess

import pytest

from kestra_e2e import SOURCE, Caller, Tmux, free_port, have

pytestmark = pytest.mark.skipif(not have("tmux"), reason="needs tmux")

DEMO = os.path.join(SOURCE, "scripts", "demo.sh")


def run_demo(tmp_path, args, keys):
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    tmux = Tmux(tmp_path, "%s %s; echo DEMO-EXIT=$?; sleep 60" % (DEMO, args),
                env={"TERM": "xterm-256color", "TMPDIR": str(scratch)}, width=100, height=30)
    try:
        tmux.wait_for("YOUR SEX", timeout=480)  # the first build of build/ can take minutes
        tmux.keys(*keys)
        tmux.wait_for("DEMO-EXIT=", timeout=30)
        # Long paths wrap in the pane: joined as the lines were written.
        return subprocess.run(tmux.base + ["capture-pane", "-p", "-J"], check=True,
                              stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
    finally:
        tmux.kill()


def test_demo_names_its_bbs_and_removes_it(tmp_path):
    screen = run_demo(tmp_path, "", ["Escape"])
    assert "Building kestra in build/ ... done" in screen
    bbs = re.search(r"Demo BBS: (\S+)", screen).group(1)
    assert bbs.startswith(str(tmp_path / "tmp" / "kestra-demo."))
    assert "kestra ended with exit code 0." in screen
    assert "The demo BBS is removed (./scripts/demo.sh --keep keeps it)." in screen
    assert "DEMO-EXIT=0" in screen
    assert not os.path.exists(bbs) and os.listdir(tmp_path / "tmp") == []


def test_demo_with_keep_leaves_the_bbs_and_names_its_log(tmp_path):
    # The sysop's lock-out writes a log line, so there is a log to name.
    screen = run_demo(tmp_path, "--keep", ["M-l"])
    bbs = re.search(r"Demo BBS: (\S+)", screen).group(1)
    kept = re.search(r"The demo BBS stays in (\S+) \(log: (\S+)\)\.", screen)
    assert kept, screen
    assert kept.group(1) == bbs and os.path.isfile(os.path.join(bbs, "EXITINFO.BBS"))
    assert os.path.isfile(kept.group(2))


def test_demo_over_telnet_waits_on_the_port_it_is_given_and_says_so(tmp_path):
    port = free_port()
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    tmux = Tmux(tmp_path, "%s --telnet --port %d; echo DEMO-EXIT=$?; sleep 60" % (DEMO, port),
                env={"TERM": "xterm-256color", "TMPDIR": str(scratch)}, width=100, height=30)
    caller = None
    try:
        # The door's own text on the sysop's screen, before anyone calls.
        tmux.wait_for("Waiting for a caller on 127.0.0.1:%d until " % port, timeout=480)
        caller = Caller(port)
        caller.wait_for("YOUR SEX")
        tmux.wait_for("YOUR SEX")
        caller.send(b"\x1b")
        assert "kestra ended with exit code 0." in tmux.wait_for("DEMO-EXIT=0", timeout=30)
    finally:
        if caller:
            caller.close()
        tmux.kill()
