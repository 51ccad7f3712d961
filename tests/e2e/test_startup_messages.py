"""Start-up failure messages reach the sysop whatever the console: on the
terminal after it is given back, or on standard error without a console."""
import os
import subprocess

import pytest

from kestra_e2e import KESTRA, Tmux, have, make_bbs


@pytest.mark.skipif(not have("tmux"), reason="needs tmux")
def test_message_stays_readable_on_the_sysops_terminal(tmp_path):
    d = tmp_path / "nobbs"
    d.mkdir()
    tmux = Tmux(tmp_path, "cd %s && env -u RA %s; echo EXIT=$?; sleep 30" % (d, KESTRA), env={"TERM": "xterm"})
    try:
        screen = tmux.wait_for("EXIT=0")
        assert " \u25a0 No BBS system detected, halting !" in screen
        assert list(d.iterdir()) == []
    finally:
        tmux.kill()


def test_message_goes_to_standard_error_without_a_console(tmp_path):
    env = dict(os.environ, KESTRA_CONSOLE="none")
    env.pop("RA", None)
    proc = subprocess.run([KESTRA], cwd=str(tmp_path), env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    assert proc.returncode == 0
    assert proc.stderr.decode("utf-8") == (" \u25a0 No BBS system detected, halting !\n"
                                           "kestra: no CONFIG.RA in %s/ (the start-up directory); RA is not set\n"
                                           % os.path.realpath(tmp_path))


def test_line_failure_rings_three_bells_on_standard_error_without_a_console(tmp_path):
    bbs = make_bbs(tmp_path, "--remote")
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRA_")}
    env.update({"RA": bbs, "KESTRA_DRIVE_C": bbs, "KESTRA_HOME": os.path.join(bbs, "door"), "KESTRA_CONSOLE": "none",
                "KESTRA_LINE": "fd:977"})
    proc = subprocess.run([KESTRA], cwd=bbs, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=30)
    assert proc.returncode == 0
    # The cause after the bells starts a line of its own.
    assert proc.stderr == (b"Unable to initialize fossil driver!!\n\x07\x07\x07\n"
                           b"kestra: KESTRA_LINE=fd:977: descriptor 977 is not open\n")
