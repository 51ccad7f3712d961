"""The wiring recipes of README.md run as printed. README's blocks are the
files of packaging/examples/ (which are installed as the examples); with
/srv/bbs standing for a BBS made by kestrabbs, /usr/local/bin/kestra for the
built door and 2323 for a free port on 127.0.0.1, the socat recipe (run by sh
with nothing but PATH in its environment) and the xinetd entry (under a real
xinetd of the test's own, in the foreground) serve a telnet caller who
reaches the menu, changes a field and leaves, and the change is in
EXITINFO.BBS. The systemd unit has no systemd here: its ExecStart,
WorkingDirectory and Environment are run on a socket per caller through socat."""
import os
import pwd
import re
import signal
import subprocess

import pytest

from kestra_e2e import (KESTRA, SOURCE, USER, Caller, Tmux, free_port, have, make_bbs, put_string, read_exitinfo,
                        read_log, wait_listening)

HANDLE, WRITE_TIME = USER + 266, 1307
EXAMPLES = os.path.join(SOURCE, "packaging", "examples")
# The variables a BBS made by kestrabbs needs, as every recipe sets them.
NEEDED = ["KESTRA_LINE=telnetd-fd:0", "KESTRA_LINE_CHARSET=auto", "KESTRA_CONSOLE=none", "RA=/srv/bbs",
          "KESTRA_DRIVE_C=/srv/bbs", "KESTRA_HOME=/srv/bbs/door"]


def example(name):
    with open(os.path.join(EXAMPLES, name)) as f:
        return f.read()


def readme_blocks():
    """The indented code blocks of README.md, unindented."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        lines = f.read().split("\n")
    blocks, i = [], 0
    while i < len(lines):
        indent = len(lines[i]) - len(lines[i].lstrip())
        if indent < 4 or not lines[i].strip() or (i > 0 and lines[i - 1].strip()):
            i += 1
            continue
        block = []
        while i < len(lines) and (not lines[i].strip() or lines[i].startswith(" " * indent)):
            block.append(lines[i][indent:])
            i += 1
        while not block[-1]:
            block.pop()
        blocks.append("\n".join(block) + "\n")
    return blocks


def readme_socat_recipe():
    found = [b for b in readme_blocks() if b.startswith("cd /srv/bbs && ") and " socat " in b]
    assert len(found) == 1, found
    return found[0]


@pytest.mark.parametrize("name", ["kestra.socat", "kestra.socket", "kestra@.service", "kestra.xinetd"])
def test_readme_shows_each_example_file_as_it_is(name):
    text = example(name)
    assert text in readme_blocks()
    if name != "kestra.socket":
        assert all(v in text for v in NEEDED), name


def for_test(text, bbs, port):
    """A recipe for the test's BBS, door and port."""
    text = text.replace("/srv/bbs", bbs).replace("/usr/local/bin/kestra", KESTRA)
    return re.sub(r"\b2323\b", str(port), text)


def harness_env():
    """PATH, and the sanitizer settings of the test build: nothing a recipe needs."""
    return {k: v for k, v in os.environ.items() if k in ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS")}


def change_the_handle(port, bbs, handle):
    """A telnet caller that reaches the menu, types a new handle and leaves with
    Esc; the record is then the one before with that handle."""
    expected = read_exitinfo(bbs)
    caller = Caller(port)
    try:
        caller.wait_for("YOUR SEX")
        caller.send(b"\x1b[B")
        caller.pump(0.3)
        caller.send(b"\r\n")
        caller.wait_for("." * 18)
        caller.send(handle.encode() + b"\r\n")
        caller.wait_for("HANDLE  \u2502 %s " % handle)
        caller.send(b"\x1b")
        caller.pump(2)  # until the door hangs up
    finally:
        caller.close()
    put_string(expected, HANDLE, handle, 35)
    final = read_exitinfo(bbs)
    assert final[WRITE_TIME] == 5
    expected[WRITE_TIME:WRITE_TIME + 6] = final[WRITE_TIME:WRITE_TIME + 6]
    assert final == expected
    assert "Runtime error" not in read_log(bbs)


def serve(tmp_path, argv, **kw):
    """A server in a process group of its own; its standard error goes to a
    file of the test's, shown when the test fails."""
    err = open(tmp_path / "server.err", "wb")
    try:
        return subprocess.Popen(argv, start_new_session=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err, **kw)
    finally:
        err.close()


def stop(proc, tmp_path):
    with open(tmp_path / "server.err", "rb") as f:
        print(f.read().decode(errors="replace"))
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def loopback_socat(command):
    # The test listens on loopback only; the recipes listen on every interface.
    return command.replace("reuseaddr,fork", "bind=127.0.0.1,reuseaddr,fork")


@pytest.mark.skipif(not (have("socat") and have("telnet") and have("tmux")),
                    reason="needs socat, telnet and tmux (Debian packages socat, inetutils-telnet, tmux)")
def test_the_socat_recipe_serves_an_ordinary_telnet_client(tmp_path):
    bbs = make_bbs(tmp_path / "bbs", "--remote")
    port = free_port()
    recipe = loopback_socat(for_test(readme_socat_recipe(), bbs, port))
    server = serve(tmp_path, ["sh", "-c", recipe], cwd="/", env=harness_env())
    tmux = None
    try:
        wait_listening(port)
        # A Linux telnet on a UTF-8 terminal: the frame's box characters, and Backspace.
        tmux = Tmux(tmp_path, "telnet 127.0.0.1 %d; echo EXIT=$?; sleep 30" % port,
                    env={"TERM": "xterm", "LANG": "C.UTF-8"})
        screen = tmux.wait_for("YOUR SEX")
        assert "\u2554\u2550\u2550" in screen
        expected = read_exitinfo(bbs)
        tmux.keys("Down")
        tmux.keys("Enter")
        tmux.wait_for("." * 18)
        tmux.keys("N", "e", "o", "x", "BSpace", "Enter")
        tmux.wait_for("HANDLE  \u2502 Neo ")
        tmux.keys("Escape")
        tmux.wait_for("EXIT=")
        put_string(expected, HANDLE, "Neo", 35)
        final = read_exitinfo(bbs)
        expected[WRITE_TIME:WRITE_TIME + 6] = final[WRITE_TIME:WRITE_TIME + 6]
        assert final == expected
        # socat goes on serving: a second caller on the same node, after the first.
        change_the_handle(port, bbs, "Trinity")
    finally:
        if tmux:
            tmux.kill()
        stop(server, tmp_path)


@pytest.mark.skipif(not have("socat"), reason="needs socat (Debian package socat)")
def test_the_systemd_units_settings_serve_a_caller(tmp_path):
    bbs = make_bbs(tmp_path / "bbs", "--remote")
    port = free_port()
    socket_unit = for_test(example("kestra.socket"), bbs, port)
    assert "ListenStream=%d\nAccept=yes\n" % port in socket_unit
    service = {}
    for line in for_test(example("kestra@.service"), bbs, port).splitlines():
        key, _, value = line.partition("=")
        if key == "Environment":
            service.setdefault("env", []).extend(value.split())
        elif value:
            service[key] = value
    assert service["StandardInput"] == "socket"
    env = dict(harness_env(), **dict(v.split("=", 1) for v in service["env"]))
    server = serve(tmp_path, ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port,
                              "EXEC:" + service["ExecStart"]], cwd=service["WorkingDirectory"], env=env)
    try:
        wait_listening(port)
        change_the_handle(port, bbs, "Morpheus")
    finally:
        stop(server, tmp_path)


@pytest.mark.skipif(not os.path.exists("/usr/sbin/xinetd"), reason="xinetd is not installed (Debian package xinetd)")
def test_the_xinetd_entry_serves_a_caller(tmp_path):
    bbs = make_bbs(tmp_path / "bbs", "--remote")
    port = free_port()
    entry = for_test(example("kestra.xinetd"), bbs, port)
    entry = re.sub(r"(user\s*=\s*)bbs\b", r"\g<1>" + pwd.getpwuid(os.getuid()).pw_name, entry)
    log = tmp_path / "xinetd.log"
    conf = tmp_path / "xinetd.conf"
    # A configuration of the test's own: the machine's /etc/xinetd.conf is not read.
    conf.write_text("defaults\n{\n    bind = 127.0.0.1\n    log_type = FILE %s\n    log_on_failure = HOST\n}\n\n%s"
                    % (log, entry))
    server = serve(tmp_path, ["/usr/sbin/xinetd", "-dontfork", "-filelog", str(log), "-f", str(conf)], cwd="/",
                   env=harness_env())
    try:
        wait_listening(port)
        change_the_handle(port, bbs, "Morpheus")
    finally:
        stop(server, tmp_path)
        if log.exists():
            print(log.read_text())
