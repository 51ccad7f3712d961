"""A caller whose connection vanishes without a word (from one moment on
nftables drops every packet of the connection, in a network namespace the
test makes for itself) is carrier loss within KESTRA_DEAD_PEER_TIMEOUT, while
the door sends a long file and while it waits for a key; the record is stored."""
import contextlib
import ctypes
import os
import shutil
import signal
import subprocess
import time
import uuid

import pytest

from kestra_e2e import (USER, Caller, finish, free_port, make_bbs, read_exitinfo, read_log, start_door,
                        wait_listening)

ATTRIBUTE, WRITE_TIME = USER + 434, 1307
DEAD_PEER_SECONDS = 3
# Generous: the kernel gives up about DEAD_PEER_SECONDS after the last answer.
BOUND = DEAD_PEER_SECONDS + 10
CLONE_NEWNET = 0x40000000


def run(*args, **kw):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class Namespace:
    """A network namespace of the test's own with only its loopback device."""

    def __init__(self):
        self.name = "kestra-%d-%s" % (os.getpid(), uuid.uuid4().hex[:6])
        self.made = False

    def make(self):
        if os.geteuid() != 0:
            return "needs root for a network namespace"
        for tool in ("ip", "nft"):
            if shutil.which(tool) is None:
                return "%s is not installed (Debian packages iproute2, nftables)" % tool
        r = run("ip", "netns", "add", self.name)
        if r.returncode != 0:
            return "network namespaces are not available: " + r.stderr.decode(errors="replace").strip()
        self.made = True
        r = run("ip", "-n", self.name, "link", "set", "lo", "up")
        if r.returncode != 0:
            return "no loopback in the namespace: " + r.stderr.decode(errors="replace").strip()
        # nf_tables must work in there, or the peer could not be made to vanish.
        r = run("ip", "netns", "exec", self.name, "nft", "add", "table", "inet", "kestra_probe")
        if r.returncode != 0:
            return "nftables does not work here: " + r.stderr.decode(errors="replace").strip()
        run("ip", "netns", "exec", self.name, "nft", "delete", "table", "inet", "kestra_probe")
        return None

    @contextlib.contextmanager
    def entered(self):
        """This thread in the namespace: sockets made and programs started
        meanwhile stay in it."""
        libc = ctypes.CDLL(None, use_errno=True)
        home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        there = os.open("/run/netns/" + self.name, os.O_RDONLY)
        try:
            if libc.setns(there, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
            try:
                yield
            finally:
                libc.setns(home, CLONE_NEWNET)
        finally:
            os.close(there)
            os.close(home)

    def vanish(self, port):
        """From now on every packet to or from port is dropped: no FIN, no reset, nothing."""
        rules = ("table inet kestra_vanish {\n"
                 " chain out { type filter hook output priority 0; policy accept;\n"
                 "  tcp sport %d drop\n  tcp dport %d drop\n }\n}\n") % (port, port)
        r = run("ip", "netns", "exec", self.name, "nft", "-f", "-", input=rules.encode())
        assert r.returncode == 0, r.stderr

    def remove(self):
        if self.made:
            run("ip", "netns", "del", self.name)
            self.made = False


@pytest.fixture
def vanishing(tmp_path):
    ns = Namespace()
    started = []
    try:
        reason = ns.make()
        if reason:
            pytest.skip(reason)

        def start(timeout=DEAD_PEER_SECONDS, display=None):
            bbs = make_bbs(tmp_path, "--remote", "--ansi")
            if display is not None:
                with open(os.path.join(bbs, "door", "KESTRA.ANS"), "wb") as f:
                    f.write(display)
            port = free_port()
            with ns.entered():
                proc = start_door(bbs, port, {"KESTRA_DEAD_PEER_TIMEOUT": str(timeout)})
                started.append((proc, None))
                wait_listening(port)
                caller = Caller(port)
            started[-1] = (proc, caller)
            return bbs, proc, caller, lambda: ns.vanish(port)

        yield start
    finally:
        for proc, caller in started:
            if caller:
                caller.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        ns.remove()


def stored_as(bbs, expected):
    final = read_exitinfo(bbs)
    assert final[WRITE_TIME] == 5
    want = bytearray(expected)
    want[WRITE_TIME:WRITE_TIME + 6] = final[WRITE_TIME:WRITE_TIME + 6]
    assert final == want


def carrier_lost_within(bbs, proc, since):
    code = finish(proc, timeout=BOUND)
    assert code == 0 and time.time() - since < BOUND
    log = read_log(bbs).splitlines()
    assert len(log) == 1 and log[0].endswith(" Carrier lost."), log


LINE = b"A long file that the caller never gets to the end of.\r\n"


def test_peer_vanishing_while_the_door_sends_a_long_file(vanishing):
    bbs, proc, c, vanish = vanishing(display=LINE * 200000)
    expected = read_exitinfo(bbs)
    c.wait_for("never gets to the end")
    vanish()
    since = time.time()
    carrier_lost_within(bbs, proc, since)
    stored_as(bbs, expected)


def test_peer_vanishing_while_the_door_waits_for_a_key(vanishing):
    bbs, proc, c, vanish = vanishing()
    expected = read_exitinfo(bbs)
    c.wait_for("YOUR SEX")
    c.send(b"\x1b[B" * 6 + b"\r")  # CLEAR SCREEN toggled: stored at once
    c.pump(0.5)
    expected[ATTRIBUTE] ^= 0x02
    assert read_exitinfo(bbs) == expected
    vanish()
    since = time.time()
    carrier_lost_within(bbs, proc, since)
    stored_as(bbs, expected)


def test_without_the_watch_a_vanished_peer_keeps_the_door(vanishing):
    # 0 turns the watch off: nothing tells the door, which waits on (until the BBS ends it).
    bbs, proc, c, vanish = vanishing(timeout=0)
    expected = read_exitinfo(bbs)
    c.wait_for("YOUR SEX")
    vanish()
    time.sleep(DEAD_PEER_SECONDS + 5)
    assert proc.poll() is None
    proc.send_signal(signal.SIGTERM)
    assert finish(proc, timeout=BOUND) == 0
    assert read_log(bbs) == ""
    stored_as(bbs, expected)
