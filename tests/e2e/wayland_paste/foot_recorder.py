#!/usr/bin/python3
"""What a terminal program reads, byte for byte: run inside the terminal under test.

Puts the terminal in raw mode, so that line breaks and control characters reach us as the
terminal sends them, turns bracketed paste on (ESC[?2004h) and appends every byte it reads after
that to the file named first. The file named second is created once the terminal has taken the
mode: it answers a cursor position request (ESC[6n) only after what came before it, so a test that
waits for the file sends nothing that the recorder or the mode could miss. Ends when the terminal
closes.
"""
import os
import sys
import termios
import tty


def main() -> int:
    record_path, ready_path = sys.argv[1], sys.argv[2]
    fd = sys.stdin.fileno()
    tty.setraw(fd, termios.TCSANOW)
    os.write(sys.stdout.fileno(), b"\x1b[?2004h\x1b[6n")
    answer = b""
    while not answer.endswith(b"R"):
        chunk = os.read(fd, 1)
        if not chunk:
            return 1
        answer += chunk
    with open(record_path, "ab", buffering=0) as record:
        with open(ready_path, "w", encoding="ascii") as ready:
            ready.write("ready\n")
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                return 0
            if not chunk:
                return 0
            record.write(chunk)


if __name__ == "__main__":
    sys.exit(main())
