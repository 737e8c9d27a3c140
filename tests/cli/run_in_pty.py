#!/usr/bin/python3
"""Runs the command given as arguments with its standard output and standard
error on one pseudo-terminal, as in a terminal window, and copies everything
it wrote there to this script's standard output. Exits with its exit code."""
import os
import pty
import subprocess
import sys


def main():
    master, slave = pty.openpty()
    child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    out = bytearray()
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO once the child has closed its side
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    code = child.wait()
    sys.stdout.buffer.write(bytes(out))
    sys.exit(code)


if __name__ == "__main__":
    main()
