#!/usr/bin/env python3
"""Writes the seed corpora of the libFuzzer targets (tests/fuzz/corpus/<target>/).

Each seed is a valid input in the target's own layout (see the comment at the
top of each *_fuzz.cpp): BBS files as the door reads them, display texts with
every embedded code, key and telnet traces. Kept small, a few KiB per target.
Run it again after changing a layout; the files are committed.
  python3 tests/fuzz/seeds.py
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SEP = b"\xf0\x0d\xf0\x0d"  # the pieces separator of fuzzsupport.h


def pstring(text, size):
    """A String[size] field: length byte, characters, zero fill."""
    data = text.encode("cp437")[:size]
    return bytes([len(data)]) + data + b"\0" * (size - len(data))


def put(buf, offset, data):
    buf[offset:offset + len(data)] = data


def user_record(name="JOHN Q PUBLIC", location="Springfield", birth="01-31-70", sex=1):
    u = bytearray(1016)
    put(u, 0, pstring(name, 35))
    put(u, 36, pstring(location, 25))
    put(u, 113, pstring("12 Main St", 50))
    put(u, 266, pstring("Jack", 35))
    put(u, 302, pstring("likes doors", 80))
    put(u, 387, pstring("555-0100", 15))
    put(u, 403, pstring("555-0199", 15))
    put(u, 419, pstring("14:03", 5))
    put(u, 425, pstring("01-05-95", 8))
    u[434] = 0x4A  # ANSI, clear screen, full-screen editor
    u[435] = 0x01
    put(u, 436, bytes([0x05, 0x80, 0, 0xFF]))
    put(u, 440, struct.pack("<iiHHiiiiiiihH", 100, 0, 12, 100, 50, 7, 3, 30, 120, 900, 0, 15, 24))
    put(u, 887, pstring("12-01-94", 8))
    put(u, 896, pstring(birth, 8))
    put(u, 905, pstring("06-30-95", 8))
    u[915] = 1  # language
    u[916] = 1  # date format
    put(u, 917, pstring("Sysop", 35))
    put(u, 953, struct.pack("<HHcH", 3, 2, b"Z", 1))
    u[961] = sex
    put(u, 966, struct.pack("<H", 2))
    return bytes(u)


def exit_info(baud=2400, **user):
    r = bytearray(2363)
    put(r, 0, struct.pack("<Hi", baud, 1234))
    put(r, 6, pstring("Last Caller", 35))
    put(r, 241, user_record(**user))
    put(r, 1258, pstring("23:00", 5))
    put(r, 1293, struct.pack("<H", 45))
    put(r, 1299, struct.pack("<hHHH", 7, 0, 2, 500))
    r[2263] = 1  # status line page
    return bytes(r)


def ral_file(texts):
    """A .RAL file: the count, stored positions, then attribute + characters."""
    def stored(position):
        s = position
        while s - s // 256 < position:
            s += 1
        return s
    head = struct.pack("<H", len(texts))
    body = b""
    start = 2 + 2 * len(texts)
    positions = []
    for attr, chars in texts:
        positions.append(stored(start + len(body)))
        body += bytes([attr]) + chars
    return head + b"".join(struct.pack("<H", p) for p in positions) + body


# Every embedded code the output filter knows, in one display text.
EVERY_CODE = (
    b"`S:`F14:`B1:yellow on blue`A7: `H:bright`L: `C:centred\r\n"
    b"`G10,5:at 10,5`G+0,+1:below`X-99:`Y+1:`D196,40:`E:\r\n"
    b"``backquote `Q shown `A7\r\n"
    b"\x06A \x06B \x06C \x06D \x06E \x06F \x06G \x06H \x06L \x06O \x06U \x06W \x06X \x060 \x063 \x065 "
    b"\x06< \x06> \x06? \x06@ \x06[ \x06] \x06$ \x06' \x06! \x06# \x06) \x06* \x06+\r\n"
    b"\x0b1 \x0bA \x0bB \x0bC \x0bD \x0bE \x0bF \x0bG \x0bS \x0bH \x0bI \x0bJ \x0bM \x0bO \x0bR \x0bV \x0bW "
    b"\x0b[1E colour \x0b\\ \x0b]068 text \x0b!SHOWME.ASC| \x07\x0c\x1a\x18echo|\r\n"
    b"\x16\x01\x1e avatar \x16\x08\x05\x0a goto \x16\x19\x03abc\x02 \x19-\x0a \x16\x07\x0c"
    b"\x1b[1;33;44m ansi \x1b[2J\x1b[5;10H\x1b[K\x1b[s\x1b[u\x1b[0m\r\n"
)

ANSI_SCREEN = (
    b"\x1b[2J\x1b[H\x1b[1;37;44m KESTRA \x1b[0m\r\n"
    b"\x1b[3;5H\x1b[32mgreen\x1b[5C\x1b[1Aup\x1b[2Bdown\x1b[10Dleft\x1b[K\r\n"
    b"\x1b[s\x1b[20;1H\x1b[7mreverse\x1b[u\x1b[5mblink\x1b[0m\x1b[J\r\n"
    b"\xc9\xcd\xcd\xbb\r\n\xba  \xba\r\n\xc8\xcd\xcd\xbc\r\n"
)

AVATAR_SCREEN = (
    b"\x0c\x16\x01\x1fAVATAR\x16\x02 blink\x16\x01\x07\r\n"
    b"\x16\x08\x03\x05goto\x16\x03\x16\x04\x16\x05\x16\x06\x16\x07\r\n"
    b"\x16\x09insert\x16\x0a\x02\x01\x01\x05\x50\x16\x0b\x01\x01\x01\x05\x50"
    b"\x16\x0c\x1e\x02\x0a\x16\x0d\x1e\x41\x02\x0a\x16\x0e"
    b"\x19\xc4\x28\x16\x19\x02ab\x05\r\n"
)


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def pieces(*parts):
    return SEP.join(parts)


def codes_seeds():
    ral = ral_file([(7, b"ON "), (7, b"OFF"), (14, b"Hello")] + [(7, b"x")] * 3)
    groups = (b"\0\0" + pstring("Files", 150)) + (b"\0\0" + pstring("Mail", 150))
    msginfo = struct.pack("<HHH", 1, 900, 850)
    record = exit_info()
    # mode: ANSI (1), language (0x20); one byte pieces then whole writes.
    write("codes_fuzz", "every-code-ansi", pieces(b"\x21\x7f", record[:1210], EVERY_CODE, ANSI_SCREEN[:120],
                                                  groups, ral, msginfo))
    write("codes_fuzz", "every-code-avatar-split", pieces(b"\x02\x00", record[:480], EVERY_CODE, b"shown", b"",
                                                          b"", msginfo))
    # Untrusted (0x10) and plain: record texts that carry codes.
    write("codes_fuzz", "untrusted-record", pieces(b"\x10\x10", record[:300],
                                                   b"Town\x18./x \x0bX\x0b!SHOWME.ASC|\x06A`F12:|", b"file"))


def display_seeds():
    # head: mode, page mode, screen length, stop keys.
    write("display_fuzz", "ansi-paged", pieces(b"\x01\x01\x10sS", ANSI_SCREEN * 3, b"\r", b"\r"))
    write("display_fuzz", "avatar", pieces(b"\x02\x00\x18 ", AVATAR_SCREEN, b"", b""))
    write("display_fuzz", "ascii-stop-key", pieces(b"\x08\x02\x05sS", b"line\r\n" * 30, b"s", b"\x1b[A"))
    write("display_fuzz", "every-code", pieces(b"\x11\x00\x18", EVERY_CODE, b"\r\r", b"\r"))


def output_seeds():
    write("output_fuzz", "ansi", b"\x01\x7f" + ANSI_SCREEN)
    write("output_fuzz", "avatar", b"\x02\x03" + AVATAR_SCREEN)
    write("output_fuzz", "plain-codes", b"\x0c\x00" + EVERY_CODE[:400])
    write("output_fuzz", "scroll", b"\x09\x50" + b"\x1b[24;1H" + b"x\r\n" * 30 + b"\x1b[1;80Hz\x08\x09\x0a")


def remote_keys_seeds():
    keys = [b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D", b"\x1b[H", b"\x1b[K", b"\x00H", b"\x00P",
            b"\x01", b"\x03", b"\x06", b"\x07", b"\x12", b"\x16", b"\x7f", b"abc\r", b"\x1b", b"\x1b["]
    write("remote_keys_fuzz", "cursor-keys", b"".join(bytes([len(k)]) + k for k in keys))
    write("remote_keys_fuzz", "pile-up", bytes([0x80 | 60]) + b"\x1b[A" * 20 + b"\x05tail\r")
    write("remote_keys_fuzz", "split-sequences", b"\x01\x1b\x01[\x01B\x02\x00\x50\x01\x00\x01H")


IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254


def telnet_seeds():
    def piece(data, read=False):
        return bytes([(0x80 if read else 0) | len(data)]) + data
    negotiation = bytes([IAC, DO, 1, IAC, DO, 3, IAC, WILL, 24, IAC, WILL, 31, IAC, DONT, 0, IAC, WONT, 34])
    naws = bytes([IAC, SB, 31, 0, 80, 0, 25, IAC, SE])
    ttype = bytes([IAC, SB, 24, 0]) + b"ANSI" + bytes([IAC, SE])
    write("telnet_line_fuzz", "negotiation", piece(negotiation, True) + piece(naws) + piece(ttype, True) +
          piece(b"hello\r\n"))
    write("telnet_line_fuzz", "line-ends", piece(b"a\r\nb\r\x00c\r", True) + piece(b"\nd\xff\xffe"))
    write("telnet_line_fuzz", "commands", piece(bytes([IAC, 241, IAC, 246, IAC, 244, IAC, 249]) + b"x") +
          piece(bytes([IAC, SB, 86, IAC, SE]) + b"after", True))
    write("telnet_line_fuzz", "split-iac", piece(b"ab\xff") + piece(b"\xfb", True) + piece(b"\x01cd\xff", True) +
          piece(b"\xfa\x1f\x00", True) + piece(b"P\x00\x19\xff\xf0"))
    # A compressed stream the door never offered, its bytes no zlib stream, then
    # an Esc and plain text in later reads: none of it may become a key.
    write("telnet_line_fuzz", "compress-broken", piece(bytes([IAC, SB, 86, IAC, SE]) + b"not zlib", True) +
          piece(b"\x1b", True) + piece(b"after\r\n", True))


def console_keys_seeds():
    def piece(data, pause=0):
        return bytes([(pause << 6) | len(data)]) + data
    keys = [b"\x1b[A", b"\x1bOA", b"\x1b[1~", b"\x1b[5;5~", b"\x1b[15~", b"\x1b[21;3~", b"\x1b[1;5P",
            b"\x1bq", b"\x1bh", b"\xe8", b"\r", b"\x7f", b"\xc3\xa9", b"\xe2\x94\x8c", b"\x00"]
    write("console_keys_fuzz", "xterm-keys", b"\x00" + b"".join(piece(k) for k in keys))
    write("console_keys_fuzz", "escape-timing", piece(b"\x1b", 2) + piece(b"[", 3) + piece(b"A", 1) +
          piece(b"\x1b\x1b", 3) + piece(b"\x1b[1)Qa\x1b[>?\x1b\x15Qb"))
    write("console_keys_fuzz", "screen-term", b"\x01" + piece(b"\x1b[1;5D\x1b[Z\x1bP\x1b]x\x1b[Mabc"))
    # Once crashed libtermkey: parameters of 19 to 22 digits.
    for digits in (19, 20, 21, 22):
        seq = b"\x1b[2" + b"5" * (digits - 1) + b"u"
        write("console_keys_fuzz", "regression-overlong-parameter-%d" % digits, piece(seq))
    write("console_keys_fuzz", "regression-overlong-modifier", piece(b"\x1b[27;5;2555555555555555555555~"))
    # Found by the fuzz run: CSI u with no code point made libtermkey read beside its table.
    write("console_keys_fuzz", "regression-csi-u-without-code-point", bytes.fromhex("161b5b3234161b5b3b347575"))
    # Found by the fuzz run: a long run of ESC (0x9B is ESC with the meta bit) lost libtermkey its buffer.
    write("console_keys_fuzz", "regression-escape-run",
          b";;\xad\x01;;\x1b[;;" + b"\x9b" * 71 + b"\x1b[;;;;;\xad\x015")
    # Found by an attack run: CSI n M made libtermkey read what followed as a mouse report; it crashed
    # in one, and handed back a key of no symbol in the other.
    write("console_keys_fuzz", "regression-8bit-csi-and-mouse", piece(bytes.fromhex("9b1b5b354df2c59babc5")))
    write("console_keys_fuzz", "regression-mouse-and-4-byte-character",
          piece(bytes.fromhex("6f1b5b364df2bb9b9b3b75")))
    # What no key is: 8-bit controls, mouse reports, strings, sequences cut by others, each between keys.
    hostile = [b"\x9b1;5A", b"\x9b)Q", b"\x8fP", b"\x1b\x9bA", b"\x1b[M !!", b"\x9bM\xe2\xe2\xe2",
               b"\x1b[<0;10;5M", b"\x1b[<0;10;5m", b"\x1b[32;10;5M", b"\x1b[5M", b"\x1b[1\x1b[A",
               b"\x1b[?1;2c", b"\x1b[24;80R", b"\x1b[200~", b"\x90" + b"1$r0m" + b"\x9c", b"\x9d0;t\x07",
               b"\x9d0;t\x1b\\", b"\x1bP1$r\x1b\\", b"\x1b]0;t\x07", b"\xc5\x9b", b"\xf2\xbb\x9b\x9b",
               b"\xc2\x9b", b"\x1b[[A", b"\x1b\x1b\xc3\xa9", b"\x1b[" + b"1;" * 20 + b"A"]
    write("console_keys_fuzz", "hostile-classes", b"\x00" + b"".join(piece(h) + piece(b"\x1b[Aq") for h in hostile))
    write("console_keys_fuzz", "hostile-classes-screen", b"\x01" + b"".join(piece(h, 2) for h in hostile))


def loaders_seeds():
    dorinfo = (b"KESTRA BBS\r\nSYSOP\r\nNAME\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\nJOHN\r\nPUBLIC\r\n"
               b"Springfield\r\n1\r\n100\r\n45\r\n")
    useron = pstring("JOHN Q PUBLIC", 35) + b"\0" * 36 + b"\x01" + b"\0" * 141  # line 1 at offset 72
    language = pstring("English", 21) + b"\0" * 444
    ral = ral_file([(7, b"ON "), (7, b"OFF"), (12, b"Continue?")] + [(7, b"t%d" % i) for i in range(4, 20)])
    limits = b"".join(struct.pack("<HHHH", level, 60, 90, 500) + b"\0" * 72 for level in (10, 100, 255))
    dates = b"01-31-95 12-25-99 13-01-95 00-00-00 "
    # head: flags, security level (16 bits), language text numbers.
    head = b"\x00\x00\x64\x00" + struct.pack("<HHHH", 1, 2, 3, 68)
    write("loaders_fuzz", "valid-bbs", pieces(head, b"", b"\0" * 16, exit_info(), dorinfo, useron, language,
                                              ral, limits, dates))
    write("loaders_fuzz", "short-files", pieces(b"\x00\x01\xff\x00", b"", b"", exit_info(baud=0)[:1300],
                                                b"A\r\nB\r\n", b"", b"", ral[:10], limits[:40], b"99-99-99"))
    write("loaders_fuzz", "no-exitinfo", pieces(b"\x04\x00\x0a\x00", b"", b"", b"", dorinfo))


def main():
    for make in (codes_seeds, display_seeds, output_seeds, remote_keys_seeds, telnet_seeds, console_keys_seeds,
                 loaders_seeds):
        make()
    return 0


if __name__ == "__main__":
    sys.exit(main())
