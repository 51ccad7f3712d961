"""kestrabbs never overwrites a BBS unless told to, and the command it prints
runs the door when pasted into a shell as printed."""
import os
import subprocess

import pytest

from kestra_e2e import KESTRABBS, SOURCE, Tmux, have

BBS_FILES = ["CONFIG.RA", "MODEM.RA", "LIMITS.RA", "LANGUAGE.RA", "ENGLISH.RAL", "DORINFO1.DEF", "EXITINFO.BBS"]


def kestrabbs(*args):
    return subprocess.run([KESTRABBS, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)


def snapshot(d):
    return {os.path.relpath(os.path.join(root, f), d): open(os.path.join(root, f), "rb").read()
            for root, _, files in os.walk(d) for f in files}


def test_refuses_a_directory_holding_its_files_and_force_overwrites_them(tmp_path):
    bbs = tmp_path / "bbs"
    data = os.path.join(SOURCE, "data")
    assert kestrabbs(bbs, "--door-files", data).returncode == 0

    # The BBS has been used: its record changed, a file's name is in other case.
    (bbs / "EXITINFO.BBS").write_bytes(b"\x01" * 2363)
    fresh_config = (bbs / "CONFIG.RA").read_bytes()
    os.rename(bbs / "CONFIG.RA", bbs / "config.ra")
    (bbs / "config.ra").write_bytes(b"junk")
    (bbs / "door" / "KESTRA.CFG").write_bytes(bytes(13))
    before = snapshot(bbs)

    proc = kestrabbs(bbs, "--remote", "--door-files", data)
    assert proc.returncode == 1 and proc.stdout == b""
    names = ["config.ra"] + BBS_FILES[1:] + ["door/KESTRA.CFG", "door/KESTRA.ANS"]
    assert proc.stderr.decode() == "kestrabbs: %s/ already holds %s; nothing was written (--force overwrites them)\n" % (
        bbs, ", ".join(names))
    assert snapshot(bbs) == before

    # One file of its own is enough to refuse; other files do not count.
    other = tmp_path / "other"
    other.mkdir()
    (other / "USERS.BBS").write_bytes(b"x")
    assert kestrabbs(other).returncode == 0
    only = tmp_path / "only"
    only.mkdir()
    (only / "Limits.Ra").write_bytes(b"x")
    proc = kestrabbs(only)
    assert proc.returncode == 1 and "Limits.Ra" in proc.stderr.decode()
    assert sorted(os.listdir(only)) == ["Limits.Ra"]

    proc = kestrabbs(bbs, "--remote", "--door-files", data, "--force")
    assert proc.returncode == 0, proc.stderr
    after = snapshot(bbs)
    assert after["EXITINFO.BBS"] != before["EXITINFO.BBS"] and after["EXITINFO.BBS"][:1] != b"\x01"
    assert "CONFIG.RA" not in after and after["config.ra"] == fresh_config  # written over, in the file's own spelling
    with open(os.path.join(data, "KESTRA.CFG"), "rb") as f:
        assert after["door/KESTRA.CFG"] == f.read()


@pytest.mark.skipif(not have("tmux"), reason="needs tmux")
def test_the_printed_command_runs_the_door_when_pasted(tmp_path):
    bbs = tmp_path / "a sysop's \"demo\" $BBS"
    proc = kestrabbs(bbs, "--door-files", os.path.join(SOURCE, "data"))
    assert proc.returncode == 0
    lines = proc.stdout.decode().splitlines()
    assert lines[0] == "Demo BBS in %s/; run the door there with" % bbs
    command = lines[1].strip()

    tmux = Tmux(tmp_path, "sh", env={"TERM": "xterm", "KESTRA_CONSOLE": "auto"})
    try:
        tmux.keys("cd / && env -u RA -u KESTRA_HOME -u KESTRA_DRIVE_C sh", "Enter")
        tmux.keys(command + "; echo EXIT=$?", "Enter")
        tmux.wait_for("YOUR SEX")
        tmux.keys("Escape")
        tmux.wait_for("EXIT=0")
    finally:
        tmux.kill()


def test_makes_missing_parents_and_prints_a_remote_command_with_the_character_set(tmp_path):
    bbs = tmp_path / "srv" / "bbs" / "node1"
    proc = kestrabbs(bbs, "--remote", "--door-files", os.path.join(SOURCE, "data"))
    assert proc.returncode == 0, proc.stderr
    assert sorted(snapshot(bbs)) == sorted(BBS_FILES + ["door/KESTRA.CFG", "door/KESTRA.ANS"])
    d = "%s/" % bbs
    door = os.path.join(os.path.dirname(os.path.realpath(KESTRABBS)), "kestra")
    assert proc.stdout.decode() == (
        "Demo BBS in %s; run the door there with\n"
        "  cd %s && RA=%s KESTRA_DRIVE_C=%s KESTRA_HOME=%sdoor/ KESTRA_LINE=telnet::2323 KESTRA_LINE_CHARSET=auto %s\n"
        "and call it with\n  telnet 127.0.0.1 2323\n" % (d, d, d, d, d, door))

    # A parent that is a file is named, and nothing is made.
    (tmp_path / "plain").write_bytes(b"")
    proc = kestrabbs(tmp_path / "plain" / "bbs")
    assert (proc.returncode, proc.stdout) == (1, b"")
    assert proc.stderr.decode() == "kestrabbs: cannot make %s/plain/bbs/: Not a directory\n" % tmp_path
