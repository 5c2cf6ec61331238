#!/usr/bin/env python3
"""Runs inside xterm for the typing tests: puts the terminal in raw mode and records every byte it
reads, as a program reading a terminal would see them (a Return is a CR in raw mode, no line
editing, no echo). Writes to the file named by its argument, one line each, flushed at once:
    READY          the terminal is in raw mode
    BYTES <hex>    what one read returned
It ends when the terminal goes away (the test ends xterm)."""
import os
import sys
import tty


def main() -> int:
    out = open(sys.argv[1], "w", buffering=1, encoding="ascii")
    tty.setraw(sys.stdin.fileno())
    out.write("READY\n")
    while True:
        try:
            data = os.read(sys.stdin.fileno(), 4096)
        except OSError:
            return 0
        if not data:
            return 0
        out.write("BYTES " + data.hex() + "\n")


if __name__ == "__main__":
    sys.exit(main())
