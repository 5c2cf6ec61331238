#!/usr/bin/python3
# The program a terminal runs in the typing test: puts its terminal in raw mode (no line editing,
# no echo, CR left as CR), then appends "READY" and, for each read, "READ <hex of the bytes>" to the
# file named by its first argument, one line each, flushed at once. Ends at the end of its input.
import os
import sys
import tty

def main():
    fd = sys.stdin.fileno()
    tty.setraw(fd)
    with open(sys.argv[1], "a", buffering=1) as out:
        out.write("READY\n")
        while True:
            data = os.read(fd, 4096)
            if not data:
                break
            out.write("READ " + data.hex() + "\n")

main()
