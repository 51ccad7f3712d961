"""The Debian package: scripts/package.sh builds it, lintian finds no error in
it, and dpkg installs it into a scratch root of the test's own (an empty dpkg
database, the machine's libraries standing in for the dependencies). The
programs run from that root's /usr/bin, laid over the machine's /usr in a mount
namespace of their own; an upgrade keeps the sysop's door files, and a purge
leaves nothing behind but the BBS the test made."""
import gzip
import io
import os
import re
import select
import subprocess
import tarfile
import time

import pytest

from kestra_e2e import BUILD, SOURCE, USER, have, read_exitinfo

pytestmark = pytest.mark.skipif(not have("dpkg-deb") or not have("dpkg"),
                                reason="dpkg-deb is not installed (Debian package dpkg)")

PACKAGE_BUILD = os.environ.get("KESTRA_PACKAGE_BUILD", os.path.join(BUILD, "package"))
ATTRIBUTE, WRITE_TIME = USER + 434, 1307
PROGRAMS = ["kestra", "kestrabbs", "kestracfg"]
EXAMPLES = ["kestra.socat", "kestra.socket", "kestra.xinetd", "kestra@.service"]
DOOR_FILES = ["KESTRA.ANS", "KESTRA.CFG"]
CONFFILES = "/etc/kestra/KESTRA.CFG\n/etc/kestra/KESTRA.ANS\n"

# Every entry of the package: type and mode, and where a link points.
DIRECTORIES = ["etc", "etc/kestra", "usr", "usr/bin", "usr/lib", "usr/lib/kestra", "usr/share", "usr/share/doc",
               "usr/share/doc/kestra", "usr/share/doc/kestra/examples", "usr/share/kestra", "usr/share/man",
               "usr/share/man/man1"]
CONTENTS = {
    **{d: ("drwxr-xr-x", None) for d in DIRECTORIES},
    **{"etc/kestra/" + f: ("-rw-r--r--", None) for f in DOOR_FILES},
    **{"usr/bin/" + p: ("-rwxr-xr-x", None) for p in PROGRAMS},
    **{"usr/lib/kestra/" + p: ("-rwxr-xr-x", None) for p in PROGRAMS},
    **{"usr/lib/kestra/" + f: ("lrwxrwxrwx", "/etc/kestra/" + f) for f in DOOR_FILES},
    **{"usr/share/kestra/" + f: ("-rw-r--r--", None) for f in DOOR_FILES},
    **{"usr/share/man/man1/%s.1.gz" % p: ("-rw-r--r--", None) for p in PROGRAMS},
    **{"usr/share/doc/kestra/examples/" + e: ("-rw-r--r--", None) for e in EXAMPLES},
    "usr/share/doc/kestra/copyright": ("-rw-r--r--", None),
    "usr/share/doc/kestra/changelog.gz": ("-rw-r--r--", None),
}


def run(*args, **kw):
    kw.setdefault("timeout", 120)
    return subprocess.run(list(map(str, args)), stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"^project\(kestra VERSION ([0-9.]+) ", f.read(), re.M).group(1)


def source_bytes(*path):
    with open(os.path.join(SOURCE, *path), "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def deb():
    if not have("dpkg-shlibdeps"):
        pytest.skip("dpkg-shlibdeps is not installed (Debian package dpkg-dev)")
    proc = run(os.path.join(SOURCE, "scripts", "package.sh"), PACKAGE_BUILD, timeout=900)
    assert proc.returncode == 0, proc.stdout.decode() + proc.stderr.decode()
    path = proc.stdout.decode().splitlines()[-1]
    arch = run("dpkg", "--print-architecture").stdout.decode().strip()
    assert path == os.path.join(os.path.realpath(PACKAGE_BUILD), "kestra_%s_%s.deb" % (project_version(), arch))
    return path


def test_the_package_holds_the_door_in_debians_layout(deb, tmp_path):
    fields = {k: run("dpkg-deb", "-f", deb, k).stdout.decode().strip()
              for k in ("Package", "Version", "Architecture", "Depends", "Section")}
    arch = run("dpkg", "--print-architecture").stdout.decode().strip()
    assert [fields[k] for k in ("Package", "Version", "Architecture", "Section")] == [
        "kestra", project_version(), arch, "comm"]
    # The dependencies are read from the libraries the programs link.
    depends = {re.match(r"[^ (]+", d).group() for d in fields["Depends"].split(", ")}
    assert "libc6" in depends and any(d.startswith("libtelnet") for d in depends) and \
        any(d.startswith("libtermkey") for d in depends), fields["Depends"]

    listing = {}
    for line in run("dpkg-deb", "-c", deb).stdout.decode().splitlines():
        mode, owner, _, _, _, path = line.split(None, 5)
        path, _, target = path.partition(" -> ")
        assert owner == "root/root", line
        if path != "./":
            listing[path[2:].rstrip("/")] = (mode, target or None)
    assert listing == CONTENTS

    # No maintainer scripts: installing enables and starts nothing.
    control = tarfile.open(fileobj=io.BytesIO(run("dpkg-deb", "--ctrl-tarfile", deb).stdout))
    members = sorted(m.name for m in control.getmembers() if m.isfile())
    assert members == ["./conffiles", "./control", "./md5sums"]
    assert control.extractfile("./conffiles").read().decode() == CONFFILES

    root = tmp_path / "x"
    assert run("dpkg-deb", "-x", deb, root).returncode == 0
    for p in PROGRAMS:
        assert (root / "usr/bin" / p).read_text() == "#!/bin/sh\nexec '/usr/lib/kestra/%s' \"$@\"\n" % p
        page = (root / "usr/share/man/man1" / (p + ".1.gz")).read_bytes()
        assert page[3] == 0 and page[4:8] == bytes(4)  # no name, no time stamp: the same sources make the same package
        assert gzip.decompress(page) == source_bytes("man", p + ".1")
    for f in DOOR_FILES:
        assert (root / "etc/kestra" / f).read_bytes() == source_bytes("data", f)
        assert (root / "usr/share/kestra" / f).read_bytes() == source_bytes("data", f)
    # The examples name the door as the package installs it.
    for e in EXAMPLES:
        shipped = source_bytes("packaging", "examples", e).replace(b"/usr/local/bin/", b"/usr/bin/")
        assert (root / "usr/share/doc/kestra/examples" / e).read_bytes() == shipped
    changelog = gzip.decompress((root / "usr/share/doc/kestra/changelog.gz").read_bytes()).decode()
    assert changelog.startswith("kestra (%s) " % project_version())


@pytest.mark.skipif(not have("lintian"), reason="lintian is not installed (Debian package lintian)")
def test_lintian_finds_no_error(deb):
    proc = run("lintian", "--fail-on", "error", deb)
    report = proc.stdout.decode()
    assert proc.returncode == 0 and not re.search(r"^E: ", report, re.M), report


def snapshot(top):
    """Every path under top with a file's bytes (None for a directory, the target for a link)."""
    found = {}
    for base, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                found[rel] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                found[rel] = None
            else:
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found


class ScratchRoot:
    """An empty root with a dpkg database of its own."""

    def __init__(self, path):
        self.path = str(path)
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(self.path, "var/lib/dpkg", d))
        open(os.path.join(self.path, "var/lib/dpkg/status"), "w").close()

    def dpkg(self, *args):
        # The root holds none of the dependencies: the machine's libraries stand in.
        proc = run("dpkg", "--root=" + self.path, "--log=/dev/null", "--force-depends", *args,
                   stdin=subprocess.DEVNULL)
        assert proc.returncode == 0, proc.stdout.decode() + proc.stderr.decode()

    def status(self):
        with open(os.path.join(self.path, "var/lib/dpkg/status")) as f:
            return re.findall(r"^Status: (.*)$", f.read(), re.M)

    def outside_dpkg(self):
        return {p: v for p, v in snapshot(self.path).items() if not p.startswith("var")}

    def command(self, *argv):
        """argv run with this root's /usr over the machine's, in a mount
        namespace that only the program sees."""
        script = 'mount -t overlay kestra-root -o lowerdir="$1/usr":/usr /usr && shift && exec "$@"'
        return ["unshare", "--mount", "sh", "-c", script, "sh", self.path, *argv]

    def runnable(self):
        if not have("unshare"):
            return "unshare is not installed (Debian package util-linux)"
        proc = run(*self.command("test", "-x", "/usr/bin/kestra"))
        if proc.returncode != 0:
            return "cannot lay the scratch root's /usr over the machine's here (needs root and overlayfs): " + \
                proc.stderr.decode(errors="replace").strip()
        return None


def stdio_session(command, bbs, env):
    """The door on pipes: waits for the menu, toggles CLEAR SCREEN (stored at
    once), leaves with Esc; returns the exit status and standard error."""
    proc = subprocess.Popen(command, cwd=bbs, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    seen = bytearray()

    def read_until(done, what, timeout=20):
        deadline = time.time() + timeout
        while not done():
            assert time.time() < deadline, "%s did not happen; the door sent %r" % (what, bytes(seen[-400:]))
            if select.select([proc.stdout], [], [], 0.1)[0]:
                chunk = os.read(proc.stdout.fileno(), 65536)
                if not chunk:  # the door has closed the line: it ends
                    proc.wait(timeout=20)
                    assert done(), "the door ended before %s: %r" % (what, proc.stderr.read())
                    return
                seen.extend(chunk)

    try:
        before = read_exitinfo(bbs)[ATTRIBUTE]
        read_until(lambda: b"YOUR SEX" in seen, "the menu")
        proc.stdin.write(b"\x1b[B" * 6 + b"\r")
        proc.stdin.flush()
        read_until(lambda: read_exitinfo(bbs)[ATTRIBUTE] != before, "the stored change")
        proc.stdin.write(b"\x1b")
        proc.stdin.flush()
        read_until(lambda: proc.poll() is not None, "the end")
        return proc.wait(), proc.stderr.read()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root: dpkg installs as root, even into a scratch root")
def test_installed_in_a_scratch_root_runs_keeps_the_sysops_files_and_purges_clean(deb, tmp_path):
    root = ScratchRoot(tmp_path / "root")
    root.dpkg("-i", deb)
    assert root.status() == ["install ok installed"]
    # The door directory's files are the conffiles in /etc/kestra.
    for f in DOOR_FILES:
        link = os.path.join(root.path, "usr/lib/kestra", f)
        assert os.readlink(link) == "/etc/kestra/" + f
        with open(os.path.join(root.path, "etc/kestra", f), "rb") as got:
            assert got.read() == source_bytes("data", f)

    reason = root.runnable()
    if reason:
        pytest.skip(reason)
    proc = run(*root.command("/usr/bin/kestra", "--version"))
    assert proc.stdout.decode() == "kestra %s\n" % project_version()

    # What a sysop would do: a BBS made by the package's kestrabbs with the
    # package's sample door files, and a session on it.
    bbs = os.path.join(root.path, "srv", "bbs")
    proc = run(*root.command("/usr/bin/kestrabbs", bbs, "--remote", "--door-files", "/usr/share/kestra"))
    assert proc.returncode == 0, proc.stderr
    d = bbs + "/"
    assert proc.stdout.decode().splitlines()[1] == (
        "  cd %s && RA=%s KESTRA_DRIVE_C=%s KESTRA_HOME=%sdoor/ KESTRA_LINE=telnet::2323 KESTRA_LINE_CHARSET=auto "
        "/usr/lib/kestra/kestra" % (d, d, d, d))
    expected = read_exitinfo(bbs)
    env = {"PATH": os.environ["PATH"], "RA": d, "KESTRA_DRIVE_C": d, "KESTRA_HOME": d + "door/",
           "KESTRA_LINE": "stdio", "KESTRA_CONSOLE": "none"}
    code, errors = stdio_session(root.command("/usr/bin/kestra"), bbs, env)
    assert code == 0, errors
    final = read_exitinfo(bbs)
    expected[ATTRIBUTE] ^= 0x02
    assert final[WRITE_TIME] == 5
    expected[WRITE_TIME:WRITE_TIME + 6] = final[WRITE_TIME:WRITE_TIME + 6]
    assert final == expected

    # An upgrade (the same package again) keeps a door file the sysop edited;
    # a removal keeps it too, and only a purge takes it away.
    mine = bytes([2, 3, 30, 3, 15, 4, 7, 0, 15, 1, 14, 0, 1])
    cfg = os.path.join(root.path, "etc/kestra/KESTRA.CFG")
    with open(cfg, "wb") as f:
        f.write(mine)
    root.dpkg("-i", deb)
    with open(cfg, "rb") as f:
        assert f.read() == mine
    made = {p: v for p, v in root.outside_dpkg().items() if p == "srv" or p.startswith("srv/")}
    root.dpkg("--remove", "kestra")
    assert root.status() == ["deinstall ok config-files"]
    assert root.outside_dpkg() == {**made, "etc": None, "etc/kestra": None, "etc/kestra/KESTRA.CFG": mine,
                                   "etc/kestra/KESTRA.ANS": source_bytes("data", "KESTRA.ANS")}
    root.dpkg("--purge", "kestra")
    assert root.status() == []
    assert root.outside_dpkg() == made
    assert not [n for n in os.listdir(os.path.join(root.path, "var/lib/dpkg/info")) if n.startswith("kestra.")]
