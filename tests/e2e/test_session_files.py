"""The door's start-up and end as the BBS sees them: no BBS found, an old
CONFIG.RA, and a multi-line session that writes its activity file and hands
the session back on SIGTERM."""
import os
import signal
import subprocess
import time

from kestra_e2e import KESTRA, make_bbs, read_exitinfo, read_log

NO_BBS = "No BBS system detected, halting !"
OLD_VERSION = "Incompatible Remote Access version"


def snapshot(top):
    files = {}
    for root, dirs, names in os.walk(top):
        for d in dirs:
            files[os.path.join(root, d)] = None
        for n in names:
            p = os.path.join(root, n)
            with open(p, "rb") as f:
                files[p] = f.read()
    return files


def door_env(bbs=None, home=None):
    env = {k: v for k, v in os.environ.items() if k not in ("RA", "KESTRA_LINE", "COMSPEC")}
    env["KESTRA_CONSOLE"] = "none"
    if bbs:
        # The demo BBS names its directories as drive C:.
        env["RA"] = bbs
        env["KESTRA_DRIVE_C"] = bbs
    if home:
        env["KESTRA_HOME"] = home
    return env


def run_door(cwd, env):
    return subprocess.run([KESTRA], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)


def stderr_text(result):
    # The sysop's copy of the message may be code page 437 or UTF-8.
    return result.stderr.decode("utf-8", "replace") + result.stderr.decode("cp437")


def test_no_bbs_ends_with_exit_code_0_touching_nothing(tmp_path):
    work = tmp_path / "work"
    home = tmp_path / "home"
    work.mkdir()
    home.mkdir()
    before = snapshot(str(tmp_path))
    result = run_door(str(work), door_env(home=str(home)))
    assert result.returncode == 0
    assert NO_BBS in stderr_text(result)
    assert snapshot(str(tmp_path)) == before


def test_old_config_version_ends_touching_nothing(tmp_path):
    bbs = make_bbs(tmp_path / "bbs")
    with open(os.path.join(bbs, "CONFIG.RA"), "r+b") as f:
        f.write(bytes([0xFF, 0x01]))
    before = snapshot(bbs)
    result = run_door(bbs, door_env(bbs=bbs, home=os.path.join(bbs, "door")))
    assert result.returncode == 0
    assert OLD_VERSION in stderr_text(result)
    assert snapshot(bbs) == before


def test_multi_line_session_writes_activity_and_ends_in_order(tmp_path):
    bbs = make_bbs(tmp_path / "bbs")
    with open(os.path.join(bbs, "CONFIG.RA"), "r+b") as f:
        f.seek(1538)
        f.write(b"\x01")
    activity = os.path.join(bbs, "UserDoes.1")
    before = read_exitinfo(bbs)
    door = subprocess.Popen([KESTRA], cwd=bbs, env=door_env(bbs=bbs, home=os.path.join(bbs, "door")),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        while not os.path.exists(activity) and time.monotonic() < deadline and door.poll() is None:
            time.sleep(0.05)
        assert os.path.exists(activity), door.stderr.read() if door.poll() is not None else "door still running"
        with open(activity, "rb") as f:
            assert f.read() == b"Using a door created with TARN v3.00\r\n"
        door.send_signal(signal.SIGTERM)
        assert door.wait(timeout=30) == 0
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
    assert not os.path.exists(activity)
    after = read_exitinfo(bbs)
    assert len(after) == len(before)
    assert after[1307] == 5 and after[1310] == ord(":")  # WriteTime hh:mm
    assert "Runtime error" not in read_log(bbs)
