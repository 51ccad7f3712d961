"""Start-up failures name their cause: the door's (and kestracfg's) own
message and exit code stay as they are, and one more line on standard error,
"kestra: ..." ("kestracfg: ..."), says what failed and why."""
import os
import re
import socket
import subprocess

import pytest

from kestra_e2e import KESTRA, KESTRACFG, free_port, make_bbs

# The three BELs leave their line open: the cause line that follows starts a line of its own.
FOSSIL = b"Unable to initialize fossil driver!!\n\x07\x07\x07\n"
NO_BBS = " \u25a0 No BBS system detected, halting !\n".encode()
EXITINFO_READ = "\u25a0 Error opening EXITINFO.BBS! (READ)\n".encode()
NO_TERMINAL = b"kestracfg needs the sysop's terminal (see KESTRA_CONSOLE)\n"
HELD = []  # sockets a row keeps open while the door runs
UNKNOWN_FORM = "unknown form (stdio, fd:N, telnet-fd:N, telnetd-fd:N, telnet:HOST:PORT, /dev/... or serial:/dev/...)"


def clean_env(**values):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRA_") and k not in ("RA", "COMSPEC")}
    env["KESTRA_CONSOLE"] = "none"
    env.update(values)
    return env


def remote_bbs(tmp, line, **more):
    """A BBS with a caller on a line; the door is started in it with KESTRA_LINE=line."""
    bbs = make_bbs(tmp / "bbs", "--remote")
    env = clean_env(RA=bbs, KESTRA_DRIVE_C=bbs, KESTRA_HOME=os.path.join(bbs, "door"), KESTRA_LINE=line, **more)
    return bbs, env


def line_row(line, cause, **more):
    def setup(tmp):
        bbs, env = remote_bbs(tmp, line, **more)
        return [KESTRA], bbs, env, FOSSIL + b"kestra: KESTRA_LINE=" + line.encode() + b": " + cause.encode() + b"\n"
    return setup


def unset_line(tmp):
    if os.path.exists("/dev/ttyS7"):
        pytest.skip("this machine has a /dev/ttyS7")
    bbs, env = remote_bbs(tmp, "")
    del env["KESTRA_LINE"]
    with open(os.path.join(bbs, "DORINFO1.DEF"), "wb") as f:
        f.write(b"DEMO BBS\r\nSYSOP\r\nNAME\r\nCOM8\r\n")
    return [KESTRA], bbs, env, FOSSIL + b"kestra: serial device /dev/ttyS7: No such file or directory (KESTRA_LINE is unset)\n"


def port_in_use(tmp):
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    HELD.append(holder)
    port = holder.getsockname()[1]
    return line_row("telnet:127.0.0.1:%d" % port,
                    "cannot listen on 127.0.0.1:%d: Address already in use" % port)(tmp)


def nobody_calls(tmp):
    port = free_port()
    argv, cwd, env, want = line_row("telnet::%d" % port, "no caller within 1 s (KESTRA_ACCEPT_TIMEOUT)",
                                    KESTRA_ACCEPT_TIMEOUT="1")(tmp)
    # Before it, the sysop read where the door waited, and until when.
    told = re.escape(b"Waiting for a caller on 127.0.0.1:%d until " % port) + rb"[-0-9 :]+\n"
    return argv, cwd, env, re.compile(told + re.escape(want))


def no_bbs(ra):
    def setup(tmp):
        here = tmp / "node"
        here.mkdir()
        env = clean_env()
        cause = "no CONFIG.RA in %s/ (the start-up directory)" % os.path.realpath(here)
        if ra is None:
            cause += "; RA is not set"
        elif ra == "C:\\BBS":
            env["RA"] = ra
            cause += " nor in RA=C:\\BBS (drive C: has no KESTRA_DRIVE_C)"
        else:
            system = tmp / ra
            system.mkdir()
            env["RA"] = str(system)
            cause += " nor in %s/ (RA=%s)" % (os.path.realpath(system), system)
        return [KESTRA], str(here), env, NO_BBS + b"kestra: " + cause.encode() + b"\n"
    return setup


def exitinfo(replace, cause):
    def setup(tmp):
        bbs = make_bbs(tmp / "bbs")
        path = os.path.join(bbs, "EXITINFO.BBS")
        os.remove(path)
        replace(path)
        env = clean_env(RA=bbs, KESTRA_DRIVE_C=bbs, KESTRA_HOME=os.path.join(bbs, "door"))
        return [KESTRA], bbs, env, EXITINFO_READ + ("kestra: %s: %s\n" % (os.path.realpath(path), cause)).encode()
    return setup


def door_without_config(tmp):
    bbs = make_bbs(tmp / "bbs")
    door = os.path.join(bbs, "door")
    os.remove(os.path.join(door, "KESTRA.CFG"))
    env = clean_env(RA=bbs, KESTRA_DRIVE_C=bbs, KESTRA_HOME=door)
    return [KESTRA], bbs, env, None


def kestracfg_without_config(tmp):
    here = tmp / "door"
    here.mkdir()
    return [KESTRACFG], str(here), clean_env(), None


def kestracfg_without_terminal(console):
    def setup(tmp):
        bbs = make_bbs(tmp / "bbs")
        env = clean_env() if console is None else clean_env(KESTRA_CONSOLE=console)
        if console is None:
            env.pop("KESTRA_CONSOLE")
            cause = "no controlling terminal (/dev/tty: No such device or address)"
        else:
            cause = "KESTRA_CONSOLE=" + console
        return [KESTRACFG], os.path.join(bbs, "door"), env, NO_TERMINAL + b"kestracfg: " + cause.encode() + b"\n"
    return setup


def stdio_line(tmp):
    """On a stdio line, a standard error of the sysop's own (not the line's
    pipe) gets the sysop's text and the cause as on any other line."""
    here = tmp / "node"
    here.mkdir()
    cause = "no CONFIG.RA in %s/ (the start-up directory); RA is not set" % os.path.realpath(here)
    return [KESTRA], str(here), clean_env(KESTRA_LINE="stdio"), NO_BBS + b"kestra: " + cause.encode() + b"\n"


ROWS = [
    ("bogus line", line_row("bogus", UNKNOWN_FORM), 0),
    ("descriptor not open", line_row("fd:77", "descriptor 77 is not open"), 0),
    ("bad descriptor number", line_row("fd:x", "\"x\" is not a descriptor number"), 0),
    ("port in use", port_in_use, 0),
    ("nobody calls", nobody_calls, 0),
    ("no serial device", line_row("/dev/nonexistent", "serial device /dev/nonexistent: No such file or directory"), 0),
    ("line unset: COM8", unset_line, 0),
    ("serial device no terminal", line_row("serial:/dev/null", "serial device /dev/null: not a terminal"), 0),
    ("no BBS, RA unset", no_bbs(None), 0),
    ("no BBS, RA set", no_bbs("system"), 0),
    ("no BBS, RA on an unmapped drive", no_bbs("C:\\BBS"), 0),
    ("EXITINFO.BBS missing", exitinfo(lambda p: None, "no such file (looked for any case spelling)"), 0),
    ("EXITINFO.BBS a directory", exitinfo(os.mkdir, "Is a directory"), 0),
    ("EXITINFO.BBS a link to itself",
     exitinfo(lambda p: os.symlink(p, p), "a symbolic link, not followed (other programs write in this directory)"), 0),
    ("door without KESTRA.CFG", door_without_config, 2),
    ("kestracfg without KESTRA.CFG", kestracfg_without_config, 103),
    ("kestracfg with KESTRA_CONSOLE=none", kestracfg_without_terminal("none"), 0),
    ("kestracfg without a controlling terminal", kestracfg_without_terminal(None), 0),
    ("stdio line, standard error the sysop's", stdio_line, 0),
]


@pytest.mark.parametrize("name,setup,code", ROWS, ids=[r[0] for r in ROWS])
def test_failure_keeps_its_message_and_exit_code_and_names_the_cause(tmp_path, name, setup, code):
    argv, cwd, env, want = setup(tmp_path)
    try:
        # A session of its own: no controlling terminal, as under a BBS's daemon.
        proc = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=30, start_new_session=True)
    finally:
        while HELD:
            HELD.pop().close()
    assert proc.returncode == code, (name, proc.stderr)
    if want is None:
        # A run-time error: the report, then the file the failing operation named.
        program = os.path.basename(argv[0])
        cfg = os.path.realpath(os.path.join(env.get("KESTRA_HOME", cwd), "KESTRA.CFG"))
        lines = proc.stderr.decode().split("\n")
        assert lines[0].startswith("Runtime error %d at " % code) and lines[0].endswith("."), lines
        assert lines[1:] == ["%s: %s: no such file (looked for any case spelling)" % (program, cfg), ""], lines
    elif isinstance(want, re.Pattern):
        assert want.fullmatch(proc.stderr), (name, proc.stderr)
    else:
        assert proc.stderr == want, name
