"""The door under a file-size limit (ulimit -f) and with EXITINFO.BBS taken away
while it runs: a write that does not fit fails like any write error, never
with a signal, and the session ends as it must; a store that cannot open
EXITINFO.BBS tells the caller and the sysop."""
import os
import re
import resource
import subprocess

import pytest

from kestra_e2e import KESTRA, Caller, finish, free_port, make_bbs, read_exitinfo, read_log, USER

HANDLE = USER + 266
WRITE_TIME = 1307
LOG_SIZE = 150 * 1024


@pytest.fixture
def door(tmp_path):
    """Starts the door on a telnet line in a multi-line demo BBS (so it keeps
    an activity file), under a file-size limit when one is given."""
    started = []

    def start(limit=None):
        bbs = make_bbs(tmp_path / "bbs", "--remote")
        with open(os.path.join(bbs, "CONFIG.RA"), "r+b") as f:
            f.seek(1538)
            f.write(b"\x01")  # multi-line: the node's activity file UserDoes.1
        port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRA_") and k not in ("RA", "COMSPEC")}
        env.update({"RA": bbs, "KESTRA_DRIVE_C": bbs, "KESTRA_HOME": os.path.join(bbs, "door"),
                    "KESTRA_CONSOLE": "none", "KESTRA_LINE": "telnet:127.0.0.1:%d" % port,
                    "KESTRA_ACCEPT_TIMEOUT": "30"})

        def lower_limit():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

        proc = subprocess.Popen([KESTRA], cwd=bbs, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=lower_limit)
        caller = Caller(port)
        started.append((proc, caller))
        caller.wait_for("YOUR SEX")
        caller.pump(0.3)
        return bbs, proc, caller

    yield start
    for proc, caller in started:
        caller.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def ended(proc):
    status = finish(proc)
    return status, proc.stderr.read().decode("utf-8", "replace")


def test_log_over_the_limit_drops_the_line_and_the_session_ends_in_order(door):
    bbs, proc, caller = door(limit=64 * 1024)
    log = os.path.join(bbs, "KESTRA.LOG")
    with open(log, "wb") as f:
        f.write(b"+ an old line of the BBS\r\n" * (LOG_SIZE // 26))
    before = open(log, "rb").read()
    caller.close()  # the caller hangs up: "Carrier lost." does not fit in the log
    status, stderr = ended(proc)
    assert status == 0, stderr
    assert open(log, "rb").read() == before
    assert "Unable to write to log file " in stderr and "Carrier lost." in stderr
    stored = read_exitinfo(bbs)
    assert len(stored) == 2363 and stored[WRITE_TIME] == 5 and chr(stored[WRITE_TIME + 3]) == ":"
    assert not os.path.exists(os.path.join(bbs, "UserDoes.1"))


def test_record_write_over_the_limit_is_a_run_time_error(door):
    bbs, proc, caller = door(limit=2000)
    before = read_exitinfo(bbs)
    caller.send(b"\x1b[B\r")  # HANDLE
    caller.wait_for("." * 18)
    caller.send(b"Neo\r")
    status, stderr = ended(proc)
    assert status == 101, stderr
    # Both writes (the edit's, then the way out's store) stop at the limit:
    # the record's first 2000 bytes hold the session, the rest is as it was.
    stored = read_exitinfo(bbs)
    assert len(stored) == 2363
    assert stored[HANDLE:HANDLE + 4] == b"\x03Neo"
    assert stored[WRITE_TIME] == 5 and chr(stored[WRITE_TIME + 3]) == ":"
    assert stored[2000:] == before[2000:]
    assert re.fullmatch(r"> \d\d-\w{3} \d\d:\d\d:\d\d RA01 Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4} "
                        r"within door, back to the BBS\.\r\n", read_log(bbs)), read_log(bbs)
    assert "EXITINFO.BBS: File too large" in stderr
    # The store's own run-time error ends the way out there, as a store that
    # cannot open does: the activity file is left for the BBS.
    assert os.path.exists(os.path.join(bbs, "UserDoes.1"))


@pytest.mark.parametrize("how", ["escape", "field change"])
def test_exitinfo_replaced_by_a_directory_is_shown_to_the_caller_and_the_sysop(door, how):
    bbs, proc, caller = door()
    exitinfo = os.path.join(bbs, "EXITINFO.BBS")
    os.remove(exitinfo)
    os.mkdir(exitinfo)
    start = len(caller.data)
    caller.send(b"\x1b" if how == "escape" else b"\r")
    status, stderr = ended(proc)
    caller.pump(0.5)
    sent = bytes(caller.data[start:])
    lines = re.search(rb"Error while opening: (.*) \(Write\)\r\nPlease check this out and run again\.\r\n\x07\x07\x07$",
                      sent)
    assert lines, sent[-300:]
    path = lines.group(1).decode("cp437")
    assert path.upper().endswith("EXITINFO.BBS")
    if how == "escape":
        assert status == 0, stderr
        assert "Runtime error" not in read_log(bbs)
    else:
        # The edit cannot open the file (a run-time error), then neither can the store.
        assert status == 5, stderr
        assert "Runtime error 5 at " in read_log(bbs)
        assert sent.startswith(b"Error while opening: ")
    # The sysop's copy, then (behind the run-time report, if any) why.
    copy = "Error while opening: %s (Write)\nPlease check this out and run again.\n\x07\x07\x07\n" % path
    assert copy in stderr, stderr
    assert ("kestra: %s: Is a directory\n" % path) in stderr[stderr.index(copy):], stderr
    assert os.path.isdir(exitinfo)
