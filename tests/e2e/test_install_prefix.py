"""An installed kestra runs: `cmake --install` into a scratch prefix, then the
door started as PREFIX/bin/kestra (or by PATH) from a node directory finds the
KESTRA.CFG and KESTRA.ANS of its door directory without KESTRA_HOME."""
import os
import subprocess

import pytest

from kestra_e2e import BUILD, SOURCE, Caller, finish, free_port, read_log, wait_listening

pytestmark = pytest.mark.skipif(subprocess.run(["cmake", "--version"], stdout=subprocess.DEVNULL).returncode != 0,
                                reason="needs cmake")


def install(prefix):
    proc = subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)
    assert proc.returncode == 0, proc.stdout.decode()
    return proc.stdout.decode()


def door_env(bbs, port, **extra):
    env = dict(os.environ, RA=bbs, KESTRA_DRIVE_C=bbs, KESTRA_CONSOLE="none",
               KESTRA_LINE="telnet:127.0.0.1:%d" % port, KESTRA_ACCEPT_TIMEOUT="30")
    for k in ("KESTRA_HOME", "KESTRA_LINE_CHARSET"):
        env.pop(k, None)
    env.update(extra)
    return env


def session(command, bbs, env, port):
    """Runs the door, drives one caller to the menu and out with Esc."""
    proc = subprocess.Popen(command, cwd=bbs, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_listening(port)
        caller = Caller(port)
        caller.wait_for("YOUR SEX")
        screen = caller.text()
        caller.send(b"\x1b")
        caller.pump(1.5)
        caller.close()
        return finish(proc), screen
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_installed_door_finds_its_files_without_kestra_home(tmp_path):
    prefix = tmp_path / "prefix"
    install(prefix)
    door = prefix / "lib" / "kestra"
    for name in ("kestra", "kestracfg", "kestrabbs"):
        starter = prefix / "bin" / name
        assert starter.read_text() == "#!/bin/sh\nexec '%s' \"$@\"\n" % (door / name)
        assert os.access(starter, os.X_OK) and os.access(door / name, os.X_OK)
    for name in ("KESTRA.CFG", "KESTRA.ANS"):
        assert (door / name).is_file() and (prefix / "share" / "kestra" / name).is_file()
    for page in ("kestra.1", "kestracfg.1", "kestrabbs.1"):
        assert (prefix / "share" / "man" / "man1" / page).is_file()
    # The wiring examples, naming the door as installed.
    for example in ("kestra.socat", "kestra.socket", "kestra.xinetd", "kestra@.service"):
        with open(os.path.join(SOURCE, "packaging", "examples", example), "rb") as f:
            shipped = f.read().replace(b"/usr/local/bin/", b"%s/bin/" % str(prefix).encode())
        assert (prefix / "share" / "doc" / "kestra" / "examples" / example).read_bytes() == shipped

    # A BBS made by the installed kestrabbs, whose hint runs the installed door.
    bbs = str(tmp_path / "bbs")
    made = subprocess.run([str(prefix / "bin" / "kestrabbs"), bbs, "--remote"], stdout=subprocess.PIPE, check=True)
    hint = made.stdout.decode()
    assert str(door / "kestra") in hint and "KESTRA_HOME" not in hint

    # Started by its full path through PREFIX/bin, and by PATH.
    port = free_port()
    rc, screen = session([str(prefix / "bin" / "kestra")], bbs, door_env(bbs, port), port)
    assert rc == 0
    assert "KESTRA 1.0" in screen and "REAL NAME" in screen  # KESTRA.ANS, then the menu at KESTRA.CFG's place
    port = free_port()
    env = door_env(bbs, port, PATH=str(prefix / "bin") + os.pathsep + os.environ["PATH"])
    rc, screen = session(["kestra"], bbs, env, port)
    assert rc == 0 and "KESTRA 1.0" in screen
    assert "Runtime error" not in read_log(bbs)

    # KESTRA_HOME still wins.
    home = tmp_path / "home"
    home.mkdir()
    (home / "KESTRA.CFG").write_bytes((door / "KESTRA.CFG").read_bytes())
    (home / "KESTRA.ANS").write_bytes(b"\x1b[2;30HTHIS BBS'S OWN SCREEN")
    port = free_port()
    rc, screen = session([str(prefix / "bin" / "kestra")], bbs, door_env(bbs, port, KESTRA_HOME=str(home)), port)
    assert rc == 0 and "THIS BBS'S OWN SCREEN" in screen and "KESTRA 1.0" not in screen


def test_a_later_install_keeps_the_sysops_door_files(tmp_path):
    prefix = tmp_path / "prefix"
    install(prefix)
    cfg = prefix / "lib" / "kestra" / "KESTRA.CFG"
    mine = bytes([2, 3, 30, 3, 15, 4, 7, 0, 15, 1, 14, 0, 1])
    cfg.write_bytes(mine)
    # A link (one left dangling as well) is kept and never written through.
    ans = prefix / "lib" / "kestra" / "KESTRA.ANS"
    ans.unlink()
    ans.symlink_to(tmp_path / "elsewhere" / "KESTRA.ANS")
    out = install(prefix)
    assert cfg.read_bytes() == mine
    assert "Kept (the sysop's): %s" % cfg in out and "Kept (the sysop's): %s" % ans in out
    assert os.readlink(ans) == str(tmp_path / "elsewhere" / "KESTRA.ANS") and not (tmp_path / "elsewhere").exists()


def test_a_link_in_a_bbs_door_directory_makes_that_the_door_directory(tmp_path):
    prefix = tmp_path / "prefix"
    install(prefix)
    bbs = str(tmp_path / "bbs")
    subprocess.run([str(prefix / "bin" / "kestrabbs"), bbs, "--remote"], stdout=subprocess.PIPE, check=True)
    mine = tmp_path / "bbs1-door"
    mine.mkdir()
    (mine / "kestra").symlink_to(prefix / "lib" / "kestra" / "kestra")
    (mine / "KESTRA.CFG").write_bytes((prefix / "lib" / "kestra" / "KESTRA.CFG").read_bytes())
    (mine / "KESTRA.ANS").write_bytes(b"\x1b[2;30HBBS ONE'S SCREEN")
    port = free_port()
    rc, screen = session([str(mine / "kestra")], bbs, door_env(bbs, port), port)
    assert rc == 0 and "BBS ONE'S SCREEN" in screen and "KESTRA 1.0" not in screen
