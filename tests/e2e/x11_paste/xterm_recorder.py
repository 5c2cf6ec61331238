#!/usr/bin/env python3
"""Records what a terminal hands the program running in it, for the paste tests.

Run inside the terminal as `xterm_recorder.py FILE`: puts the terminal in raw mode (no line
editing, no CR/LF translation, no echo), turns on bracketed paste (ESC[?2004h), and once the
terminal has taken that on (its answer to a device attributes query has come back, which it sends
only after handling what came before) creates FILE and writes into it every byte it reads from then
on, exactly as read, and nothing else. FILE appears only when the terminal is set up, so a test
waits for it before it pastes. Ends when the terminal closes.
"""
import os
import sys
import tty


def main():
    path = sys.argv[1]
    fd = sys.stdin.fileno()
    tty.setraw(fd)
    os.write(sys.stdout.fileno(), b"\x1b[?2004h\x1b[c")
    answer = b""
    while not answer.endswith(b"c"):
        chunk = os.read(fd, 1)
        if not chunk:
            return
        answer += chunk
    partial = path + ".part"
    with open(partial, "wb", buffering=0) as out:
        os.rename(partial, path)
        while True:
            data = os.read(fd, 4096)
            if not data:
                return
            out.write(data)


if __name__ == "__main__":
    main()
