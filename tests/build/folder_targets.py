#!/usr/bin/env python3
"""Each product folder is one library: every source the build compiles from a
folder of the product belongs to one target, but for a main.cpp, which may
start a program of its own beside the library it starts. A folder named for a
platform (posix/, windows/, linux/) belongs to the library of the folder it
sits in. Tests, benchmarks, fuzz targets and generated sources are no product
folders.

    folder_targets.py <compile_commands.json> <source dir>

Prints each folder that breaks the rule, with the targets its sources go to,
and exits 1; exits 0 when every folder keeps it."""
import collections
import json
import os
import re
import sys

NOT_PRODUCT = ("tests", "bench", "fuzz")
PLATFORM_FOLDERS = ("posix", "windows", "linux")


def target_of(entry):
    output = entry.get("output")
    if output is None:
        found = re.search(r"\s-o\s+(\S+)", entry.get("command", ""))
        output = found.group(1) if found else ""
    found = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    return found.group(1) if found else None


def owning_folder(path):
    parts = path.split("/")
    while parts and parts[-1] in PLATFORM_FOLDERS:
        parts.pop()
    return "/".join(parts)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as stream:
        entries = json.load(stream)
    source_dir = os.path.realpath(argv[2])
    # What the build generates (its own folder may lie inside the sources).
    build_dir = os.path.dirname(os.path.realpath(argv[1]))
    libraries = collections.defaultdict(set)
    programs = collections.defaultdict(set)
    for entry in entries:
        path = os.path.realpath(os.path.join(entry.get("directory", ""), entry["file"]))
        relative = os.path.relpath(path, source_dir)
        if path.startswith(build_dir + os.sep) or relative.startswith("..") or relative.split("/")[0] in NOT_PRODUCT:
            continue
        target = target_of(entry)
        if target is None:
            continue
        folder = owning_folder(os.path.dirname(relative))
        if os.path.basename(relative) == "main.cpp":
            programs[folder].add(target)
        else:
            libraries[folder].add(target)
    wrong = []
    for folder in sorted(set(libraries) | set(programs)):
        if len(libraries[folder]) > 1 or len(programs[folder]) > 1:
            wrong.append(f"  {folder or '.'}: libraries {sorted(libraries[folder])}, "
                         f"programs {sorted(programs[folder])}")
    if not entries:
        print("folder_targets: the build compiled nothing", file=sys.stderr)
        return 1
    if wrong:
        print("folder_targets: folders whose sources go to more than one library or program:")
        print("\n".join(wrong))
        return 1
    print(f"folder_targets: {len(set(libraries) | set(programs))} folders, each one library or program")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
