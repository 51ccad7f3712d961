"""A caller who takes no data (the smallest receive buffer, never read) cannot
hold the door: ESC from that caller, SIGTERM from the BBS, the time limit and
the inactivity timeout each end it within seconds, with the record stored."""
import glob
import os
import signal
import socket
import time

import pytest

from kestra_e2e import USER, finish, free_port, make_bbs, read_exitinfo, read_log, start_door, wait_listening

ATTRIBUTE, MINUTES_USED = USER + 434, USER + 480
TIME_REMAINING, WRITE_TIME = 1293, 1307
# Generous: the door itself gives a caller who takes nothing about 2 s.
BOUND = 10
DOWN = b"\x1b[B"

FAKETIME = next(iter(sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))), None)


class DeafCaller:
    """Connects with the smallest receive buffer the kernel allows and never
    reads: once that buffer is full, the door's kernel queue stays full."""

    def __init__(self, port):
        self.port = port
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
        self.sock.connect(("127.0.0.1", port))

    def send(self, data):
        self.sock.sendall(data)

    def door_queue(self):
        """What the door's socket still holds for us (tx_queue of /proc/net/tcp)."""
        want = ":%04X" % self.port
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(want) and fields[3] == "01":
                    return int(fields[4].split(":")[0], 16)
        return 0

    def wait_door_stuck(self, timeout=15):
        """Waits until the door's queue is non-empty and has not moved for a
        second: the door has written all it can and waits on us."""
        deadline = time.time() + timeout
        last, since = None, time.time()
        while time.time() < deadline:
            q = self.door_queue()
            if q != last:
                last, since = q, time.time()
            elif q > 0 and time.time() - since >= 1.0:
                return q
            time.sleep(0.1)
        raise AssertionError("the door's queue never settled (last %r)" % last)

    def close(self):
        self.sock.close()


def settles(check, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return False


def ended_within(proc, bound=BOUND):
    start = time.time()
    code = finish(proc, timeout=bound)
    return code, time.time() - start


def stored_as(bbs, expected):
    """The stored record equals `expected` byte for byte, apart from the time
    of writing (hh:mm of the end), which is checked for its form."""
    final = read_exitinfo(bbs)
    hhmm = final[WRITE_TIME + 1:WRITE_TIME + 6].decode("ascii", "replace")
    assert final[WRITE_TIME] == 5 and hhmm[2] == ":" and hhmm.replace(":", "").isdigit(), hhmm
    want = bytearray(expected)
    want[WRITE_TIME:WRITE_TIME + 6] = final[WRITE_TIME:WRITE_TIME + 6]
    assert final == want


@pytest.fixture
def deaf(tmp_path):
    started = []

    def start(*bbs_args, env=None, display=None):
        bbs = make_bbs(tmp_path, "--remote", "--ansi", *bbs_args)
        if display is not None:
            with open(os.path.join(bbs, "door", "KESTRA.ANS"), "wb") as f:
                f.write(display)
        port = free_port()
        proc = start_door(bbs, port, env)
        wait_listening(port)
        caller = DeafCaller(port)
        started.append((proc, caller))
        return bbs, proc, caller

    yield start
    for proc, caller in started:
        caller.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def kernel_send_buffer_max():
    try:
        with open("/proc/sys/net/ipv4/tcp_wmem") as f:
            return int(f.read().split()[2])
    except (OSError, ValueError, IndexError):
        return 4 << 20


# A display longer than every buffer between the door and the caller (the
# kernel grows a socket's send buffer up to tcp_wmem's maximum): the door
# waits in a transmit for good.
LINE = b"The caller's line is full and nobody reads it.\r\n"
LONG_DISPLAY = LINE * ((2 * kernel_send_buffer_max() + (1 << 20)) // len(LINE))


def accepted_change_then_stuck(deaf):
    """The caller at the menu toggles CLEAR SCREEN (stored at once) without
    reading a byte; the door's queue stays full behind it."""
    bbs, proc, c = deaf()
    expected = read_exitinfo(bbs)
    c.wait_door_stuck()
    c.send(DOWN * 6 + b"\r")
    expected[ATTRIBUTE] ^= 0x02
    assert settles(lambda: read_exitinfo(bbs) == expected), "the change was not stored"
    assert c.wait_door_stuck() > 0
    return bbs, proc, c, expected


def test_esc_from_a_caller_who_takes_nothing_ends_the_door(deaf):
    bbs, proc, c, expected = accepted_change_then_stuck(deaf)
    c.send(b"\x1b")
    code, took = ended_within(proc)
    assert code == 0 and took < BOUND
    stored_as(bbs, expected)


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_sigterm_ends_the_door_at_the_menu_of_a_caller_who_takes_nothing(deaf, sig):
    bbs, proc, c, expected = accepted_change_then_stuck(deaf)
    proc.send_signal(sig)
    code, took = ended_within(proc)
    assert code == 0 and took < BOUND
    stored_as(bbs, expected)


def test_sigterm_ends_a_transmit_that_waits_for_good(deaf):
    bbs, proc, c = deaf(display=LONG_DISPLAY)
    expected = read_exitinfo(bbs)
    c.wait_door_stuck()
    proc.send_signal(signal.SIGTERM)
    code, took = ended_within(proc)
    assert code == 0 and took < BOUND
    stored_as(bbs, expected)


def test_a_second_sigterm_cuts_the_way_out_short(deaf):
    bbs, proc, c = deaf(display=LONG_DISPLAY)
    expected = read_exitinfo(bbs)
    c.wait_door_stuck()
    proc.send_signal(signal.SIGTERM)
    time.sleep(0.2)
    proc.send_signal(signal.SIGTERM)
    code, took = ended_within(proc)
    assert code == 0 and took < BOUND
    stored_as(bbs, expected)


# The door's clocks are moved on by libfaketime (the offset is read from a file
# on every clock read), so minutes pass in a moment while the transmit waits:
# the wall clock and the monotonic clock the door counts its ticks on, both.
# The fake day starts at noon, so the jump never crosses midnight.
@pytest.fixture
def fake_clock(tmp_path):
    if FAKETIME is None:
        pytest.skip("libfaketime is not installed (Debian package faketime)")
    path = os.path.join(str(tmp_path), "faketime.rc")
    now = time.localtime()
    base = 12 * 3600 - (now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec)

    def jump(seconds):
        with open(path + ".new", "w") as f:
            f.write("%+d\n" % (base + seconds))
        os.replace(path + ".new", path)

    jump(0)
    env = {"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": path, "FAKETIME_CACHE_DURATION": "1",
           "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
    return env, jump


def test_time_limit_ends_a_transmit_that_waits(deaf, fake_clock):
    env, jump = fake_clock
    bbs, proc, c = deaf("--time", "2", env=env, display=LONG_DISPLAY)
    expected = read_exitinfo(bbs)
    assert expected[TIME_REMAINING] == 2
    c.wait_door_stuck()
    jump(150)
    code, took = ended_within(proc)
    assert code == 0 and took < BOUND
    expected[TIME_REMAINING:TIME_REMAINING + 2] = (0).to_bytes(2, "little")
    used = int.from_bytes(expected[MINUTES_USED:MINUTES_USED + 2], "little", signed=True)
    expected[MINUTES_USED:MINUTES_USED + 2] = (used + 2).to_bytes(2, "little", signed=True)
    stored_as(bbs, expected)
    assert read_log(bbs) == ""


def test_inactivity_ends_a_transmit_that_waits(deaf, fake_clock):
    env, jump = fake_clock
    bbs, proc, c = deaf("--time", "60", env=env, display=LONG_DISPLAY)
    expected = read_exitinfo(bbs)
    c.wait_door_stuck()
    jump(270)  # four and a half idle minutes at once
    code, took = ended_within(proc)
    assert code == 0 and took < BOUND
    expected[TIME_REMAINING:TIME_REMAINING + 2] = (56).to_bytes(2, "little")
    used = int.from_bytes(expected[MINUTES_USED:MINUTES_USED + 2], "little", signed=True)
    expected[MINUTES_USED:MINUTES_USED + 2] = (used + 4).to_bytes(2, "little", signed=True)
    stored_as(bbs, expected)
    log = read_log(bbs).splitlines()
    assert len(log) == 1 and log[0].endswith(" Keyboard inactivity timeout. User disconnected."), log
