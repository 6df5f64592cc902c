#!/usr/bin/env python3
"""Checks that the code keeps to its layers (docs/architecture.md), from the include lines and
from the library targets the build defines. Run by ctest as `layers`.

  scripts/check-layers.py SOURCE_DIR TARGETS_FILE

TARGETS_FILE is written by src/CMakeLists.txt when the build is configured: one line per target
of src/, tab-separated: name, type, folder (relative to src/), its sources, its direct link
libraries (the last two ;-separated).

What fails:
- an engine folder (src/<x>/, not ui/, not app, cli or stub) or the web service including a Qt
  header, a ui/ header, a generated form or anything of app/;
- the engine part of platform including any other folder;
- anything outside src/app and the window tests including the main window's headers;
- a feature's ui/ including another feature's ui/ (platform/ui is shared by every window);
- a folder of src/ without its own library target, a .cpp of an engine or ui/ folder left out
  of its folder's library, a target compiling another folder's sources;
- a library that includes another folder without linking that folder's library, or that links
  a folder's library without including anything of it.
Prints every violation with the file and line, and exits 1 when there is one.
"""

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
# The executables' own folders: they may include any layer.
TOP_FOLDERS = {"app", "cli", "stub"}
MAIN_WINDOW_HEADERS = {"app/MainDialog.h", "ui_MainDialog.h"}
# Targets that carry no code of a folder of their own.
HELPER_TARGETS = {"lockwarden_headers", "lockwarden_cryptopp", "lockwarden_engine"}
SOURCE_SUFFIXES = {".cpp", ".h"}


def folder_of_file(relative):
    """The layer folder of a path relative to src/ (a file, or an include's "cipher/X.h"):
    "cipher", "cipher/ui", "app" (with its sub-folders), "cli", "stub"; None for a name without
    a folder (a generated header beside the source)."""
    parts = Path(relative).parts
    if len(parts) < 2:
        return None
    if parts[0] in TOP_FOLDERS:
        return parts[0]
    if len(parts) >= 3 and parts[1] == "ui":
        return parts[0] + "/ui"
    return parts[0]


def library_of_folder(folder):
    if folder == "stub":
        return "lockwarden_carried_stub"
    return "lockwarden_" + folder.replace("/", "_")


def is_engine(folder):
    return folder not in TOP_FOLDERS and not folder.endswith("/ui")


def includes_of(path):
    with open(path, encoding="utf-8", errors="replace") as stream:
        for number, line in enumerate(stream, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1), match.group(2)


def read_targets(targets_file):
    targets = {}
    for line in Path(targets_file).read_text(encoding="utf-8").splitlines():
        if not line.strip():
            continue
        name, kind, folder, sources, links = (line.split("\t") + [""] * 5)[:5]
        targets[name] = {
            "type": kind,
            "folder": folder,
            "sources": [s for s in sources.split(";") if s],
            "links": [l for l in links.split(";") if l],
        }
    return targets


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[3].strip(), file=sys.stderr)
        return 2
    root = Path(argv[1]).resolve()
    src = root / "src"
    targets = read_targets(argv[2])
    problems = []

    def fail(where, text):
        problems.append(f"{where}: {text}")

    # What each file includes of the other folders, and which files of its own folder.
    external = {}
    internal = {}
    folder_files = {}
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES):
        relative = path.relative_to(src)
        folder = folder_of_file(relative)
        if folder is None:
            continue
        folder_files.setdefault(folder, []).append(relative)
        shown = f"src/{relative}"
        external[relative] = {}
        internal[relative] = set()
        for number, kind, name in includes_of(path):
            where = f"{shown}:{number}"
            target = folder_of_file(name) if kind == '"' else None
            if is_engine(folder):
                if kind == "<" and re.match(r"Q[A-Za-z]", name):
                    fail(where, f"engine code includes the Qt header <{name}>")
                if kind == '"' and (name.startswith("ui_") or
                                    (target is not None and not is_engine(target))):
                    fail(where, f"engine code includes the window code \"{name}\"")
                if folder == "platform" and target is not None and target != "platform":
                    fail(where, f"platform includes the feature folder \"{name}\"")
            if name in MAIN_WINDOW_HEADERS and folder != "app":
                fail(where, f"only src/app may include the main window's \"{name}\"")
            if (folder.endswith("/ui") and target is not None and target.endswith("/ui") and
                    target not in (folder, "platform/ui")):
                fail(where, f"the windows of {folder} include another feature's \"{name}\"")
            if target == folder:
                internal[relative].add(Path(name))
            elif target is not None:
                external[relative].setdefault(target, where)
    folders = set(folder_files)

    # The rest of the tree: the main window's headers stay in src/app and the window tests; the
    # service is engine code.
    for top in ("service", "tests", "bench"):
        for path in sorted(p for p in (root / top).rglob("*") if p.suffix in SOURCE_SUFFIXES):
            relative = path.relative_to(root)
            for number, kind, name in includes_of(path):
                where = f"{relative}:{number}"
                if name in MAIN_WINDOW_HEADERS and relative.parts[:2] != ("tests", "gui"):
                    fail(where, f"only src/app may include the main window's \"{name}\"")
                if top == "service":
                    target = folder_of_file(name) if kind == '"' else None
                    if kind == "<" and re.match(r"Q[A-Za-z]", name):
                        fail(where, f"the web service includes the Qt header <{name}>")
                    if target is not None and target != "service" and not is_engine(target):
                        fail(where, f"the web service includes the window code \"{name}\"")

    # Every folder is a library; the libraries are the folders.
    gui = any(t["folder"].endswith("/ui") for t in targets.values())
    for folder in sorted(folders):
        if folder.endswith("/ui") or folder == "app":
            if not gui:
                continue  # configured without the windows
        library = library_of_folder(folder)
        target = targets.get(library)
        if target is None or target["type"] != "STATIC_LIBRARY":
            fail(f"src/{folder}", f"has no library target {library}")
            continue
        if target["folder"] != folder:
            fail(f"src/{folder}", f"{library} is defined in src/{target['folder']}")
        if is_engine(folder) or folder.endswith("/ui"):
            compiled = {Path(s).name for s in target["sources"]}
            for source in sorted((src / folder).glob("*.cpp")):
                if source.name not in compiled:
                    fail(f"src/{folder}/{source.name}", f"is not compiled into {library}")

    for name, target in sorted(targets.items()):
        for source in target["sources"]:
            path = Path(source)
            if not path.is_absolute():
                path = src / target["folder"] / path
            try:
                relative = path.resolve().relative_to(src)
            except ValueError:
                continue  # generated, or outside src/ (resources)
            owner = folder_of_file(relative)
            if owner is not None and owner != folder_of_file(Path(target["folder"]) / "x"):
                fail(name, f"compiles src/{relative}, which belongs to src/{owner}")

    # Each library links exactly the libraries of the folders its files include: its sources,
    # the headers of its folder they include, and the headers no other target of the folder
    # reaches. An executable links at least those of its own files. The carried
    # self-decrypting program is the executable's choice (with or without it), not its
    # libraries'.
    def closure(start):
        seen = set()
        todo = [f for f in start if f in external]
        while todo:
            current = todo.pop()
            if current in seen:
                continue
            seen.add(current)
            todo.extend(f for f in internal[current] if f in external and f not in seen)
        return seen

    def own_sources(target):
        files = set()
        for source in target["sources"]:
            path = Path(source)
            if not path.is_absolute():
                path = src / target["folder"] / path
            try:
                files.add(path.resolve().relative_to(src.resolve()))
            except ValueError:
                pass
        return files

    layered = {name: target for name, target in targets.items()
               if target["type"] in ("STATIC_LIBRARY", "EXECUTABLE") and
               folder_of_file(Path(target["folder"]) / "x") in folders}
    reached = {}
    for name, target in layered.items():
        reached[name] = closure(own_sources(target))
    for name, target in sorted(layered.items()):
        folder = folder_of_file(Path(target["folder"]) / "x")
        files = set(reached[name])
        own_library = library_of_folder(folder)
        if name == own_library:
            others = set()
            for other, other_target in layered.items():
                if other != name and other_target["folder"] == target["folder"]:
                    others |= reached[other]
            files |= {f for f in folder_files.get(folder, [])
                      if f.suffix == ".h" and f not in others}
        elif target["type"] == "EXECUTABLE" and own_library in reached:
            # What the executable reaches through its folder's library, that library links.
            files -= reached[own_library]
        wanted = {}
        for f in sorted(files):
            for included_folder, where in external[f].items():
                if included_folder != "stub":
                    wanted.setdefault(library_of_folder(included_folder), where)
        linked = {l for l in target["links"]
                  if l.startswith("lockwarden_") and l not in HELPER_TARGETS and
                  l not in ("lockwarden_carried_stub", "lockwarden_without_stub")}
        for missing in sorted(set(wanted) - linked):
            fail(wanted[missing], f"includes {missing}'s folder but {name} does not link it")
        if target["type"] == "STATIC_LIBRARY":
            for extra in sorted(linked - set(wanted)):
                fail(name, f"links {extra} but its files include nothing of it")

    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} violation(s) of the layers")
        return 1
    print(f"check-layers: {len(folders)} folders keep to their layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
