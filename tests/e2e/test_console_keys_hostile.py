"""Bytes from the sysop's terminal that are no keys (8-bit controls, mouse
reports the console never asked for, sequences begun inside sequences): the
console probe in a tmux pane must neither crash nor lose its place, and the
keys typed after them must arrive as they were typed."""
from test_console_tmux import assert_given_back, pane, wait_until  # noqa: F401 (pane is a fixture)

# Each once ended the console inside libtermkey (a crash, and a key of no symbol).
CASES = [
    ("9b 1b 5b 35 4d f2 c5 9b ab c5", ["00 13", "00 83", "00 12"]),
    ("6f 1b 5b 36 4d f2 bb 9b 9b 3b 75", ["6F", "3B", "75"]),
    # An old-style mouse click and an SGR one, between two letters.
    ("61 1b 5b 4d 20 21 21 1b 5b 3c 30 3b 31 30 3b 35 4d 62", ["61", "62"]),
]


def test_hostile_bytes_are_dropped_and_the_keys_after_them_arrive(pane):  # noqa: F811
    p = pane()
    p.wait_ready()
    expected = []
    for hexbytes, keys in CASES:
        p.tmux("send-keys", "-t", "probe", "-H", *hexbytes.split())
        p.tmux("send-keys", "-t", "probe", "Down")
        expected += keys + ["00 50"]
        wait_until("the keys after " + hexbytes, lambda: len(p.keys_seen()) >= len(expected))
        assert p.keys_seen() == expected
    p.tmux("send-keys", "-t", "probe", "q")
    assert p.wait_end() == "0"
    assert_given_back(p)
