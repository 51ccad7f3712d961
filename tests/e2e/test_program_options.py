"""--help and --version of the three programs: text on standard output, exit
code 0, nothing touched; every other argument of the door stays ignored."""
import os
import re
import subprocess

import pytest

from kestra_e2e import KESTRA, KESTRABBS, KESTRACFG, SOURCE

PROGRAMS = {"kestra": KESTRA, "kestracfg": KESTRACFG, "kestrabbs": KESTRABBS}


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(kestra VERSION ([0-9.]+)", f.read()).group(1)


def run(program, *args, cwd):
    env = dict(os.environ, KESTRA_CONSOLE="none")
    env.pop("RA", None)
    return subprocess.run([program, *args], cwd=str(cwd), env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)


@pytest.mark.parametrize("name", sorted(PROGRAMS))
def test_version_is_the_projects_and_help_names_the_usage(tmp_path, name):
    proc = run(PROGRAMS[name], "--version", cwd=tmp_path)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, ("%s %s\n" % (name, project_version())).encode(), b"")

    proc = run(PROGRAMS[name], "--help", cwd=tmp_path)
    assert proc.returncode == 0 and proc.stderr == b""
    text = proc.stdout.decode("ascii")
    assert text.lower().startswith("usage: %s " % name)
    assert all(len(line) < 80 for line in text.splitlines())
    assert list(tmp_path.iterdir()) == []  # nothing made, nothing opened for writing


def test_door_help_lists_the_environment_and_every_line_form(tmp_path):
    text = run(KESTRA, "--help", cwd=tmp_path).stdout.decode("ascii")
    for word in ["RA=", "KESTRA_LINE=", "KESTRA_LINE_CHARSET=", "cp437", "utf8", "auto", "KESTRA_ACCEPT_TIMEOUT=",
                 "KESTRA_DEAD_PEER_TIMEOUT=", "KESTRA_CONSOLE=", "KESTRA_HOME=", "KESTRA_DRIVE_C=",
                 "stdio", "fd:N", "telnet-fd:N", "telnetd-fd:N", "telnet:HOST:PORT", "serial:/dev/", "/dev/ttyS"]:
        assert word in text, word
    assert 12 <= len(text.splitlines()) <= 24
    # Anywhere among the arguments, as a sysop may type it after a node number.
    assert run(KESTRA, "3", "--help", cwd=tmp_path).stdout.decode("ascii") == text


def test_other_arguments_are_ignored_as_before(tmp_path):
    # A BBS passes its node number: the door starts as without it.
    for args in [(), ("3",), ("-n", "3"), ("--node=3",)]:
        proc = run(KESTRA, *args, cwd=tmp_path)
        cause = "kestra: no CONFIG.RA in %s/ (the start-up directory); RA is not set\n" % os.path.realpath(tmp_path)
        assert (proc.returncode, proc.stderr) == (0, (" \u25a0 No BBS system detected, halting !\n" + cause).encode()), args
    # kestracfg still reads KESTRA.CFG whatever it is given (here: none there).
    proc = run(KESTRACFG, "3", cwd=tmp_path)
    assert proc.returncode == 103
