"""The layer check itself: it passes on the tree as it is and fails, naming
the file and the header (or the library and the symbol), on an upward
dependency put into a scratch copy."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("KESTRA_SOURCE", Path(__file__).resolve().parents[2]))
CHECK = SOURCE / "tools" / "check_layers.py"
FOLDERS = ["runtime", "door", "doorconfig", "config", "tools"]


def run(*args):
    return subprocess.run([sys.executable, str(CHECK), *args], capture_output=True, text=True)


@pytest.fixture
def tree(tmp_path):
    for folder in FOLDERS:
        shutil.copytree(SOURCE / folder, tmp_path / folder)
    return tmp_path


def add_include(tree, path, header):
    file = tree / path
    text = file.read_text(encoding="utf-8", errors="replace")
    file.write_text(f'#include "{header}"\n' + text, encoding="utf-8")


def test_the_tree_keeps_to_its_layers(tree):
    result = run("--root", str(tree))
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize(
    "path, header",
    [
        # The key poll reaching the watch instead of its slot.
        ("runtime/terminal/keys.cpp", "runtime/supervision/watch.h"),
        ("runtime/session/startup.cpp", "runtime/usereditor/usereditor.h"),
        ("runtime/host/files.h", "runtime/util/text.h"),
        ("runtime/records/bbsconfig.h", "runtime/terminal/output.h"),
        ("runtime/base/countedstring.h", "runtime/host/screen.h"),
        ("runtime/usereditor/usereditor.cpp", "door/profile.h"),
        # Two programs of the top layer know nothing of each other.
        ("door/profile.cpp", "config/kestracfg.h"),
        ("doorconfig/doorconfig.cpp", "door/profile.h"),
        # A header in no layer at all.
        ("runtime/terminal/output.cpp", "tests/support/termtest.h"),
    ],
)
def test_an_upward_include_fails_naming_file_and_header(tree, path, header):
    add_include(tree, path, header)
    result = run("--root", str(tree))
    assert result.returncode == 1
    assert result.stdout.splitlines() == [line for line in result.stdout.splitlines() if line.startswith(path + ":1: ")]
    assert f"{path}:1: includes {header}" in result.stdout


def test_an_upward_include_in_angle_brackets_fails(tree):
    file = tree / "runtime/terminal/display.cpp"
    file.write_text("#include <runtime/supervision/watch.h>\n" + file.read_text(errors="replace"))
    result = run("--root", str(tree))
    assert result.returncode == 1
    assert result.stdout == ("runtime/terminal/display.cpp:1: includes <runtime/supervision/watch.h> "
                             "(runtime/supervision is not below runtime/terminal)\n")


def test_system_headers_and_downward_angle_includes_pass(tree):
    file = tree / "runtime/terminal/display.cpp"
    file.write_text("#include <sys/time.h>\n#include <runtime/host/exit.h>\n#include <vector>\n"
                    + file.read_text(errors="replace"))
    assert run("--root", str(tree)).returncode == 0


def test_includes_downward_and_beside_the_file_pass(tree):
    add_include(tree, "runtime/supervision/watch.cpp", "runtime/base/countedstring.h")
    add_include(tree, "tools/kestrabbs.cpp", "runtime/usereditor/usereditor.h")
    add_include(tree, "runtime/terminal/keys.cpp", "termstate.h")
    assert run("--root", str(tree)).returncode == 0


def test_a_file_in_an_unknown_runtime_folder_fails(tree):
    (tree / "runtime" / "extra").mkdir()
    (tree / "runtime" / "extra" / "extra.cpp").write_text('#include "runtime/host/exit.h"\n')
    result = run("--root", str(tree))
    assert result.returncode == 1
    assert "runtime/extra/extra.cpp: is in no layer" in result.stdout


def test_a_commented_include_is_no_include(tree):
    file = tree / "runtime/terminal/keys.cpp"
    file.write_text('// #include "runtime/supervision/watch.h"\n' + file.read_text(errors="replace"))
    assert run("--root", str(tree)).returncode == 0


def archive(directory, layer, source, compiler="cc", ext="c"):
    """libkestra_LAYER.a of one object, LAYER.o, compiled from source."""
    c = directory / f"{layer}.{ext}"
    c.write_text(source)
    obj = directory / f"{layer}.o"
    subprocess.run([compiler, "-c", str(c), "-o", str(obj)], check=True)
    lib = directory / f"libkestra_{layer}.a"
    subprocess.run(["ar", "rcs", str(lib), str(obj)], check=True)
    return str(lib)


@pytest.mark.skipif(shutil.which("cc") is None or shutil.which("nm") is None, reason="needs cc and nm")
def test_a_call_upward_between_libraries_fails_naming_the_symbol(tmp_path):
    terminal = archive(tmp_path, "terminal", "void ShowStatus(void);\nvoid Poll(void) { ShowStatus(); }\n")
    session = archive(tmp_path, "session", "void Poll(void);\nvoid Start(void) { Poll(); }\n")
    supervision = archive(tmp_path, "supervision", "void ShowStatus(void) {}\n")
    result = run("--symbols", terminal, session, supervision)
    assert result.returncode == 1
    assert result.stdout == ("libkestra_terminal.a(terminal.o): uses ShowStatus "
                             "(runtime/supervision is not below runtime/terminal)\n")
    # Downward alone is fine.
    assert run("--symbols", session, terminal).returncode == 0


@pytest.mark.skipif(shutil.which("c++") is None or shutil.which("nm") is None, reason="needs c++ and nm")
def test_a_call_upward_into_a_layers_namespace_fails_naming_the_qualified_name(tmp_path):
    def cxx_archive(layer, source):
        return archive(tmp_path, layer, source, "c++", "cpp")

    terminal = cxx_archive("terminal", "namespace supervision { void ShowStatus(); }\n"
                                       "namespace terminal { void Poll() { supervision::ShowStatus(); } }\n")
    supervision = cxx_archive("supervision", "namespace supervision { void ShowStatus() {} }\n")
    result = run("--symbols", terminal, supervision)
    assert result.returncode == 1
    assert result.stdout == ("libkestra_terminal.a(terminal.o): uses supervision::ShowStatus() "
                             "(runtime/supervision is not below runtime/terminal)\n")


def archive_of(directory, layer, sources):
    """libkestra_<layer>.a made of one object per (name, source)."""
    objects = []
    for name, source in sources:
        c = directory / f"{name}.c"
        c.write_text(source)
        obj = directory / f"{name}.cpp.o"
        subprocess.run(["cc", "-c", str(c), "-o", str(obj)], check=True)
        objects.append(str(obj))
    lib = directory / f"libkestra_{layer}.a"
    subprocess.run(["ar", "rcs", str(lib), *objects], check=True)
    return str(lib)


@pytest.mark.skipif(shutil.which("cc") is None or shutil.which("nm") is None, reason="needs cc and nm")
def test_a_loop_of_files_in_the_host_layer_fails_and_one_above_it_is_allowed(tmp_path):
    (tmp_path / "host").mkdir()
    (tmp_path / "terminal").mkdir()
    # The clock waits on the line, and the line reads the clock.
    host = archive_of(tmp_path / "host", "host", [
        ("clock", "void LineFlush(void);\nint ClockTicks(void) { return 1; }\nvoid ClockIdle(void) { LineFlush(); }\n"),
        ("line", "int ClockTicks(void);\nvoid LineFlush(void) { ClockTicks(); }\n"),
        ("files", "int ClockTicks(void);\nint FileOpen(void) { return ClockTicks(); }\n"),
    ])
    terminal = archive_of(tmp_path / "terminal", "terminal", [
        ("output", "void PollKeys(void);\nint FileOpen(void);\nvoid Write(void) { PollKeys(); FileOpen(); }\n"),
        ("keys", "void Write(void);\nvoid PollKeys(void) { Write(); }\n"),
    ])
    result = run("--cycles", host, terminal)
    assert result.returncode == 1
    assert result.stdout == "loop in the host layer: runtime/host/clock.cpp runtime/host/line.cpp\n"
    shown = run("--cycles", host, terminal, "--all-cycles")
    assert shown.stdout == ("loop in runtime/terminal (allowed): runtime/terminal/keys.cpp runtime/terminal/output.cpp\n"
                            "loop in the host layer: runtime/host/clock.cpp runtime/host/line.cpp\n")
    # Without the clock's wait on the line, the host layer has no loop.
    fixed = archive_of(tmp_path / "host", "host", [
        ("clock", "int ClockTicks(void) { return 1; }\n"),
        ("line", "int ClockTicks(void);\nvoid LineFlush(void) { ClockTicks(); }\n"),
        ("files", "int ClockTicks(void);\nint FileOpen(void) { return ClockTicks(); }\n"),
    ])
    assert run("--cycles", fixed, terminal).returncode == 0
