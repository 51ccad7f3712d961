#!/usr/bin/python3
"""Checks that the code keeps to its layers: a file includes headers of its
own folder or of a lower layer only, and (with --symbols) a layer's library
uses no symbol that only a higher layer's library defines.

  check_layers.py [--root DIR]            the #include lines under DIR
  check_layers.py --symbols LIB.a ...     the libkestra_<layer>.a archives
  check_layers.py --cycles LIB.a ...      loops of object files that call each other

Prints one line per fault (file, line and header, or library, object and
symbol, or the files of a loop) and exits 1 when there is any. A loop of
files that call each other is a fault when it crosses a layer or stands in
the host layer, whose modules are meant to be used one by one (--all-cycles
also lists the loops inside the other layers, which are allowed).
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


def archive_members(path):
    """{object: (defined, undefined)} global symbols of each object of an archive."""
    out = subprocess.run(["nm", "-g", "-P", path], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"nm failed on {path}: {out.stderr.strip()}")
    members = {}
    member = os.path.basename(path)
    for line in out.stdout.splitlines():
        if line.endswith(":") and "[" in line:
            member = line[line.index("[") + 1 : line.rindex("]")]
            continue
        fields = line.split()
        if len(fields) < 2 or len(fields[1]) != 1:
            continue
        defined, undefined = members.setdefault(member, (set(), set()))
        if fields[1] == "U":
            undefined.add(fields[0])
        elif fields[1].isupper() or fields[1] == "u":
            defined.add(fields[0])
    return members


def strongly_connected(nodes, edges):
    """The strongly connected components of a directed graph (Tarjan, iterative)."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, ()))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
    return components


def check_cycles(archives, show_all=False):
    # Each object file is a node named "folder/file"; an edge runs from an
    # object to the object of the lowest layer that defines a symbol it uses.
    objects = {}
    for path in archives:
        m = re.match(r"libkestra_(\w+)\.a$", os.path.basename(path))
        if not m or m.group(1) not in LIBRARY_FOLDER:
            raise SystemExit(f"{path}: not a layer's library (libkestra_<layer>.a)")
        folder = LIBRARY_FOLDER[m.group(1)]
        for member, symbols in archive_members(path).items():
            name = re.sub(r"\.o(bj)?$", "", member)
            objects[f"{folder}/{name}"] = (folder,) + symbols
    owner = {}
    for node, (folder, defined, _) in sorted(objects.items(), key=lambda o: (RANK[o[1][0]], o[0])):
        for symbol in defined:
            owner.setdefault(symbol, node)
    edges = {node: {owner[s] for s in undefined if s in owner and owner[s] != node}
             for node, (_, _, undefined) in objects.items()}
    faults = []
    for component in strongly_connected(sorted(objects), edges):
        if len(component) < 2:
            continue
        folders = sorted({objects[node][0] for node in component}, key=lambda f: RANK[f])
        if len(folders) > 1:
            faults.append(f"loop across layers {', '.join(folders)}: {' '.join(component)}")
        elif folders[0] == "runtime/host":
            faults.append(f"loop in the host layer: {' '.join(component)}")
        elif show_all:
            print(f"loop in {folders[0]} (allowed): {' '.join(component)}")
    return faults


def archive_symbols(path):
    """(defined, undefined) global symbols of an archive; undefined as (object, symbol)."""
    defined, undefined = set(), []
    for member, (member_defined, member_undefined) in archive_members(path).items():
        defined |= member_defined
        undefined.extend((member, symbol) for symbol in member_undefined)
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
    parser.add_argument("--cycles", nargs="+", metavar="LIB", help="check these libraries' objects for loops")
    parser.add_argument("--all-cycles", action="store_true", help="with --cycles, list the allowed loops too")
    args = parser.parse_args(argv)
    if args.cycles:
        faults = check_cycles(args.cycles, args.all_cycles)
        for fault in faults:
            print(fault)
        if faults:
            print(f"{len(faults)} loop{'' if len(faults) == 1 else 's'} of files that call each other",
                  file=sys.stderr)
        return 1 if faults else 0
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
