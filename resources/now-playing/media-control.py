#!/usr/bin/python3
"""Now-playing adapter of Tessaly.

Usage: media-control.py <companion folder> stream|command

stream:  writes one JSON line {"type": "data", "payload": <session or null>} at start and whenever
         the chosen MPRIS player changes; SIGUSR1 asks for a fresh line. Exits 1 without a line
         when there is no session bus.
command: performs QZ_MEDIA_ACTION (play, pause, next, previous, seek with QZ_MEDIA_POSITION) on
         the chosen player when it still plays the item in QZ_MEDIA_EXPECTED. Exit status 0: done;
         3: no player, or another item; 1: any other failure.
"""

import os
import sys


def main(argv):
    # The adapter ships read-only beside the program: no byte-code files next to it.
    sys.dont_write_bytecode = True
    if len(argv) != 3 or argv[2] not in ("stream", "command"):
        sys.stderr.write("usage: media-control.py <companion folder> stream|command\n")
        return 2
    companion = os.path.abspath(argv[1])
    sys.path.insert(0, os.path.dirname(companion))
    package = __import__(os.path.basename(companion))
    if argv[2] == "stream":
        return package.run_stream()
    return package.run_command(os.environ)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
