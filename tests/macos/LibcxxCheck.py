#!/usr/bin/env python3
"""Every C++ source that the build compiles, compiled again syntax-only against libc++.

A Mac builds with Xcode's libc++, this machine with libstdc++; what one standard library has and
the other lacks (std::jthread, for one) passes here and breaks the Mac build. The sources are
taken from the build's compile_commands.json with their own flags (include folders, definitions,
language level); only the compiler becomes clang++ with -stdlib=libc++, and warnings are left to
the real builds, since this check is about the library.

  LibcxxCheck.py --compile-commands FILE --clangxx PATH --source-root DIR --binary-root DIR
                 [--probe FILE --probe-like SOURCE]

With --probe, FILE is compiled instead, with the flags of SOURCE (a source of the build), and must
fail with the diagnostic its "// expect:" line names: the check would have caught that fault.
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

# Flags of the real build that say nothing about the library and that clang++ may not take, each
# with the number of values that follow it.
DROPPED_WITH_VALUE = {"-o": 1, "-MF": 1, "-MT": 1, "-MQ": 1}
DROPPED = ("-c", "-MD", "-MMD", "-g", "-Werror", "-fdiagnostics-color")
DROPPED_PREFIXES = ("-W", "-O", "-fsanitize", "-fno-sanitize", "-fno-omit-frame-pointer", "-g")


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def library_flags(entry):
    """The entry's flags without its compiler, source, output and warnings."""
    words = arguments_of(entry)[1:]
    source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    kept = []
    skip = 0
    for word in words:
        if skip:
            skip -= 1
            continue
        if word in DROPPED_WITH_VALUE:
            skip = DROPPED_WITH_VALUE[word]
            continue
        if word in DROPPED or word.startswith(DROPPED_PREFIXES):
            continue
        if os.path.normpath(os.path.join(entry["directory"], word)) == source:
            continue
        kept.append(word)
    return kept


def compile_one(clangxx, directory, flags, source):
    command = [clangxx, "-stdlib=libc++", "-fsyntax-only", "-w", "-x", "c++"] + flags + [source]
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True, check=False)
    return done.returncode, done.stdout + done.stderr


def under(path, folder):
    return os.path.commonpath([os.path.abspath(path), os.path.abspath(folder)]) == os.path.abspath(folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compile-commands", required=True)
    parser.add_argument("--clangxx", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--binary-root", required=True)
    parser.add_argument("--probe")
    parser.add_argument("--probe-like")
    parser.add_argument("--jobs", type=int, default=3)
    options = parser.parse_args()

    if not options.clangxx or not os.path.exists(options.clangxx):
        sys.exit("libc++ check: clang++ not found (scripts/debian-packages.txt lists the packages)")
    version, _ = compile_one(options.clangxx, options.binary_root, ["-std=c++20", "-include", "thread"],
                             os.devnull)
    if version != 0:
        sys.exit("libc++ check: clang++ finds no libc++ headers (libc++-dev, libc++abi-dev)")

    with open(options.compile_commands, encoding="utf-8") as file:
        entries = json.load(file)
    # Our own C++ sources only: the generated ones (moc, resources) come from Qt's tools.
    sources = {}
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if (path.endswith((".cpp", ".cc", ".cxx")) and under(path, options.source_root)
                and not under(path, options.binary_root)):
            sources.setdefault(path, entry)
    if not sources:
        sys.exit("libc++ check: no C++ source of the project in " + options.compile_commands)

    if options.probe:
        like = os.path.normpath(os.path.join(options.source_root, options.probe_like))
        if like not in sources:
            sys.exit("libc++ check: " + options.probe_like + " is not compiled by this build")
        entry = sources[like]
        with open(options.probe, encoding="utf-8") as file:
            expected = next((line[len("// expect: "):].strip() for line in file
                             if line.startswith("// expect: ")), "")
        result, output = compile_one(options.clangxx, entry["directory"], library_flags(entry),
                                     options.probe)
        if result == 0 or not expected or expected not in output:
            sys.exit("libc++ check accepted the probe " + options.probe + ", or rejected it for another "
                     "reason than \"" + expected + "\":\n" + output)
        print("probe rejected: " + expected)
        return

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        runs = {path: pool.submit(compile_one, options.clangxx, entry["directory"], library_flags(entry), path)
                for path, entry in sorted(sources.items())}
        for path, run in runs.items():
            result, output = run.result()
            shown = os.path.relpath(path, options.source_root)
            if result != 0:
                failed.append(shown)
                print("FAILS: " + shown + "\n" + output)
    if failed:
        sys.exit("libc++ check failed for: " + ", ".join(failed))
    print("every C++ source of the build compiles against libc++ ({} files; syntax and types only)"
          .format(len(sources)))


if __name__ == "__main__":
    main()
