"""Time that never passed is never charged: the door runs under libfaketime,
whose timestamp file the test rewrites while the door runs. A step of the
system time leaves the caller's minutes alone; an external program's run is
charged to the caller's time but is no inactivity."""
import os
import time

import pytest

from kestra_e2e import Caller, finish, free_port, make_bbs, read_exitinfo, read_log, start_door, u16

FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
pytestmark = pytest.mark.skipif(not os.path.exists(FAKETIME), reason="needs libfaketime")

TIME_REMAINING = 1293
EMBEDDED_COMMAND = 1496  # CONFIG.RA: display texts may run programs
LIMIT_TEXT = "Sorry, daily time limit exceeded"
IDLE_TEXT = "You are about to be disconnected for inactivity!"


def caller_bbs(tmp_path, minutes):
    return make_bbs(tmp_path / "bbs", "--remote", "--ansi", "--time", str(minutes))


def faked_door(tmp_path, bbs, faked, wall_only=True):
    """The door on bbs with a remote caller, its clocks set by libfaketime
    from the line `faked`; wall_only leaves the monotonic clock alone."""
    stamp = os.path.join(str(tmp_path), "faketime")
    with open(stamp, "w") as f:
        f.write(faked + "\n")
    env = {"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": stamp, "FAKETIME_NO_CACHE": "1",
           "FAKETIME_DONT_RESET": "1", "TZ": "UTC0",
           # libfaketime comes before the sanitizer's run-time in a test build.
           "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0") + ":verify_asan_link_order=0"}
    if wall_only:
        env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
    port = free_port()
    started = time.time()
    proc = start_door(bbs, port, env)
    return proc, Caller(port), stamp, started


def set_faked(stamp, faked):
    # A new file put in place at once: the door never reads half a line.
    with open(stamp + ".new", "w") as f:
        f.write(faked + "\n")
    os.replace(stamp + ".new", stamp)


def leave(proc, caller, hang_up=False):
    if hang_up:
        caller.close()
    else:
        caller.send(b"\x1b")
    assert finish(proc) == 0
    caller.close()


# A "start at" time runs on from the door's start; the same form written
# again later sets where the clock stands relative to that start, so writing
# a time half a minute before the first steps the clock back half a minute.
@pytest.mark.parametrize("first, then, minutes, shown", [
    ("@2024-03-06 00:00:00", "@2024-03-05 23:59:30", 45, "23:59"),  # back across midnight
    ("@2024-03-05 12:00:00", "@2024-03-05 12:30:00", 20, "12:30"),  # forward half an hour
], ids=["back-across-midnight", "forward-30-minutes"])
def test_a_step_of_the_system_time_charges_no_minutes(tmp_path, first, then, minutes, shown):
    bbs = caller_bbs(tmp_path, minutes)
    proc, caller, stamp, started = faked_door(tmp_path, bbs, first)
    try:
        caller.wait_for("YOUR SEX")
        caller.pump(0.5)
        # Still on the first day's side of midnight when the clock is stepped.
        assert time.time() - started < 25
        set_faked(stamp, then)
        caller.pump(2.0)  # the door polls its keys, and so counts its ticks, all the while
        assert LIMIT_TEXT not in caller.text()
        assert proc.poll() is None
        leave(proc, caller, hang_up=True)
        assert u16(read_exitinfo(bbs), TIME_REMAINING) == minutes
        # The time of day the door writes follows the stepped clock.
        last = read_log(bbs).rstrip("\r\n").split("\r\n")[-1]
        assert "Carrier lost." in last and shown in last, last
    finally:
        caller.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_a_program_that_ran_past_the_inactivity_warning_is_followed_by_none(tmp_path):
    # KESTRA.ANS runs a program that moves both clocks on by three minutes and
    # twenty seconds (as if it had run that long), then the menu follows. The
    # clocks start at noon: a run that crossed midnight would charge nothing,
    # as the count of the day goes back there.
    bbs = caller_bbs(tmp_path, 45)
    with open(os.path.join(bbs, "CONFIG.RA"), "r+b") as f:
        f.seek(EMBEDDED_COMMAND)
        f.write(b"\x01")
    with open(os.path.join(bbs, "door", "KESTRA.ANS"), "wb") as f:
        f.write(b"\x18./long.sh|BACK FROM THE PROGRAM\r\n")
    stamp = os.path.join(str(tmp_path), "faketime")
    program = os.path.join(bbs, "long.sh")  # in the directory the door starts in
    with open(program, "w") as f:
        f.write("#!/bin/sh\nprintf '@2024-03-05 12:03:20\\n' > %s.new && mv %s.new %s\n" % (stamp, stamp, stamp))
    os.chmod(program, 0o755)
    proc, caller, stamp, _ = faked_door(tmp_path, bbs, "@2024-03-05 12:00:00", wall_only=False)
    try:
        caller.wait_for("YOUR SEX")
        assert "BACK FROM THE PROGRAM" in caller.text()
        with open(stamp) as f:
            assert f.read() == "@2024-03-05 12:03:20\n"  # the program ran
        caller.pump(2.0)
        assert IDLE_TEXT not in caller.text()
        leave(proc, caller)
        # The program's run is charged to the caller's time, as ever.
        assert u16(read_exitinfo(bbs), TIME_REMAINING) == 45 - 3
    finally:
        caller.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
