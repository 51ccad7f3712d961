#!/usr/bin/python3
"""Checks that the code keeps to its layers: a file includes headers of its
own folder or of a lower layer only, and (with --symbols) a layer's library
uses no symbol that only a higher layer's library defines.

  check_layers.py [--root DIR]            the #include lines under DIR
  check_layers.py --symbols LIB.a ...     the libkestra_<layer>.a archives

Prints one line per fault (file, line and header, or library, object and
symbol) and exits 1 when there is any.
"""
import argparse
import os
import re
import subprocess
import sys

# Lowest first. A folder may include headers of its own folder and of any
# folder of a lower rank; folders of one rank do not include each other.
LAYERS = [
    ("runtime/base", 0),
    ("runtime/host", 1),
    ("runtime/util", 2),
    ("runtime/records", 3),
    ("runtime/terminal", 4),
    ("runtime/session", 5),
    ("runtime/supervision", 6),
    ("runtime/usereditor", 7),
    ("doorconfig", 8),
    ("door", 9),
    ("config", 9),
    ("tools", 10),
]
RANK = dict(LAYERS)
# The libraries' names (libkestra_<name>.a) and the folder each is built from.
LIBRARY_FOLDER = {
    "host": "runtime/host",
    "util": "runtime/util",
    "records": "runtime/records",
    "terminal": "runtime/terminal",
    "session": "runtime/session",
    "supervision": "runtime/supervision",
    "usereditor": "runtime/usereditor",
    "doorconfig": "doorconfig",
    "door": "door",
}
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc")
# Quoted, or in angle brackets: <runtime/supervision/watch.h> names a layer's
# header as surely as the quoted form (a bare <name> is a system header).
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)')


def folder_of(path):
    """The layer folder a repository path belongs to, or None."""
    best = None
    for folder, _ in LAYERS:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def allowed(from_folder, to_folder):
    if to_folder == from_folder:
        return True
    return RANK[to_folder] < RANK[from_folder]


def check_includes(root):
    faults = []
    for top in sorted({folder.split("/")[0] for folder, _ in LAYERS}):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                here = folder_of(rel)
                if here is None:
                    faults.append(f"{rel}: is in no layer (the layers are listed in tools/check_layers.py)")
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        header = m.group(1) or m.group(2)
                        if m.group(2) is not None:
                            # Angle brackets: only a path into one of our layers is ours.
                            target = folder_of(header)
                            if target is not None and not allowed(here, target):
                                faults.append(f"{rel}:{number}: includes <{header}> ({target} is not below {here})")
                            continue
                        # A bare name is a header beside the file.
                        target = folder_of(header) if "/" in header else here
                        if target is None:
                            faults.append(f"{rel}:{number}: includes {header}, which is in no layer")
                        elif not allowed(here, target):
                            faults.append(f"{rel}:{number}: includes {header} ({target} is not below {here})")
    return faults


def archive_symbols(path):
    """(defined, undefined) global symbols of an archive; undefined as (object, symbol)."""
    out = subprocess.run(["nm", "-g", "-P", path], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"nm failed on {path}: {out.stderr.strip()}")
    defined, undefined = set(), []
    member = os.path.basename(path)
    for line in out.stdout.splitlines():
        if line.endswith(":") and "[" in line:
            member = line[line.index("[") + 1 : line.rindex("]")]
            continue
        fields = line.split()
        if len(fields) < 2 or len(fields[1]) != 1:
            continue
        symbol, kind = fields[0], fields[1]
        if kind == "U":
            undefined.append((member, symbol))
        elif kind.isupper() or kind == "u":
            defined.add(symbol)
    return defined, undefined


def demangle(symbol):
    out = subprocess.run(["c++filt", symbol], capture_output=True, text=True)
    return (out.stdout.strip() or symbol) if out.returncode == 0 else symbol


def check_symbols(archives):
    layers = []
    for path in archives:
        m = re.match(r"libkestra_(\w+)\.a$", os.path.basename(path))
        if not m or m.group(1) not in LIBRARY_FOLDER:
            raise SystemExit(f"{path}: not a layer's library (libkestra_<layer>.a)")
        folder = LIBRARY_FOLDER[m.group(1)]
        layers.append((folder, path) + archive_symbols(path))
    # Each symbol belongs to the lowest layer that defines it (inline
    # functions are defined in every layer that uses them).
    owner = {}
    for folder, _, defined, _ in sorted(layers, key=lambda l: RANK[l[0]]):
        for symbol in defined:
            owner.setdefault(symbol, folder)
    faults = []
    for folder, path, _, undefined in layers:
        for member, symbol in sorted(set(undefined)):
            target = owner.get(symbol)
            if target is not None and not allowed(folder, target):
                faults.append(f"{os.path.basename(path)}({member}): uses {demangle(symbol)} "
                              f"({target} is not below {folder})")
    return faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the source tree (default: the one this script is in)")
    parser.add_argument("--symbols", nargs="+", metavar="LIB", help="check these libraries' symbols instead")
    args = parser.parse_args(argv)
    faults = check_symbols(args.symbols) if args.symbols else check_includes(args.root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} upward dependenc{'y' if len(faults) == 1 else 'ies'}: "
              "a lower layer reaches a higher one only through a procedure slot", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
