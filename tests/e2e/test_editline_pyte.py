"""The line editor in an 18-place field, as the caller sees it and as the
sysop sees it, after every key: what an ANSI, AVATAR or plain caller is sent,
rendered by a real terminal emulator (pyte; AVATAR codes translated to the
ANSI sequences that do the same), must show the local cells, column 80
included, with the cursor on the same cell. A field ending at column 80
(AnswerX 63) must show what the same field ending at column 60 shows."""
import os
import struct
import subprocess

import pytest

from pyte_compare import avatar_to_ansi, differences, render

BUILD = os.environ.get("KESTRA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
EDITPROBE = os.path.join(BUILD, "editprobe")

WIDTH = 18
ROW = 5
CELLS = 4000

HOME, END, LEFT, RIGHT, DEL, INS = "0047", "004f", "004b", "004d", "0053", "0052"
WORD_LEFT, WORD_RIGHT = "0073", "0074"
BS, CTRL_Y, CTRL_V = "08", "19", "16"


def typed(text):
    return ["%02x" % ord(c) for c in text]


FULL = "ABCDEFGHIJKLMNOPQR"

# name: (start text, insert mode, clear-first, keys)
SCRIPTS = {
    "type, rub out, type": ("", True, False, typed(FULL) + [BS, BS] + typed("XY") + [BS, CTRL_Y] + typed("Z")),
    "full field: Ctrl-Y, Del, cursor keys": (FULL, True, False,
                                             [DEL, LEFT, DEL, RIGHT, LEFT, LEFT, BS, END, CTRL_Y] + typed("ab")),
    "words, Home, End": ("abc def ghi jklmno", True, False,
                         [HOME, END, WORD_LEFT, WORD_LEFT, WORD_RIGHT, WORD_RIGHT, WORD_RIGHT, HOME, DEL, END]
                         + typed("p") + [WORD_LEFT, BS]),
    "overwrite into the last column": ("abcdefghijklmnopq", True, False,
                                       [INS] + typed("r") + [LEFT] + typed("st") + [BS, CTRL_V] + typed("u")
                                       + [HOME, INS] + typed("v") + [END, BS]),
    "clear-first over a full field": (FULL, True, True, typed("x") + [END, BS]),
}


def run_probe(tmp_path, mode, column, script):
    start, insert, clear_first, keys = script
    out = tmp_path / ("%s-%d.bin" % (mode, column))
    subprocess.run([EDITPROBE, mode, str(column), start.encode().hex(), "%d%d" % (insert, clear_first),
                    ",".join(keys), str(out)], check=True, timeout=60)
    data = out.read_bytes()
    shots = []
    at = 0
    while at < len(data):
        (size,) = struct.unpack_from("<I", data, at)
        at += 4
        sent = data[at:at + size]
        at += size
        cells = data[at:at + CELLS + 2]
        at += CELLS + 2
        shots.append((sent, cells))
    assert len(shots) == len(keys) + 1
    return shots


def caller_screen(mode, sent):
    return render(avatar_to_ansi(sent) if mode == "avatar" else sent)


def field(screen, column):
    return "".join(screen.buffer[ROW - 1][c].data for c in range(column - 1, column - 1 + WIDTH))


@pytest.mark.parametrize("script", sorted(SCRIPTS))
@pytest.mark.parametrize("mode", ["ansi", "avatar", "plain"])
def test_caller_and_sysop_see_the_same_field_after_every_key(tmp_path, mode, script):
    at60 = run_probe(tmp_path, mode, 43, SCRIPTS[script])
    at80 = run_probe(tmp_path, mode, 63, SCRIPTS[script])
    for key, ((sent60, cells60), (sent80, cells80)) in enumerate(zip(at60, at80)):
        where = "%s, %s, after %d keys" % (mode, script, key)
        shown = {}
        for column, sent, cells in ((43, sent60, cells60), (63, sent80, cells80)):
            screen = caller_screen(mode, sent)
            diff = differences(screen, cells, columns=80)
            assert diff == [], "%s, field at %d: first differences %r" % (where, column, diff[:6])
            cursor = (screen.cursor.x + 1, screen.cursor.y + 1)
            assert cursor == (cells[CELLS], cells[CELLS + 1]), "%s, field at %d" % (where, column)
            assert cursor[1] == ROW and column <= cursor[0] <= column + WIDTH, "%s: cursor left the field" % where
            shown[column] = (field(screen, column), cursor[0] - column)
        text60, offset60 = shown[43]
        text80, offset80 = shown[63]
        # A plain terminal cannot come back from column 80: it is never written.
        assert text80 == (text60[:-1] + " " if mode == "plain" else text60), where
        assert offset80 == min(offset60, WIDTH - 1), where


def test_reported_case_shows_the_text_and_keeps_ctrl_y_inside(tmp_path):
    """Eighteen letters, Backspace, Ctrl-Y and a new letter in the field
    ending at column 80: the last cell is a fill after the Backspace, and the
    new letter lands in the field's first column."""
    shots = run_probe(tmp_path, "ansi", 63, ("", True, False, typed(FULL) + [BS, CTRL_Y] + typed("A")))
    after_bs = caller_screen("ansi", shots[WIDTH + 1][0])
    assert field(after_bs, 63) == "ABCDEFGHIJKLMNOPQ."
    last = caller_screen("ansi", shots[-1][0])
    assert field(last, 63) == "A" + "." * 17
    assert last.buffer[ROW - 1][61].data == " "
    assert (last.cursor.x + 1, last.cursor.y + 1) == (64, ROW)
