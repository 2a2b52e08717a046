"""The console lines of the in-guest programs, read from ConsoleMessages.h
(they are spelled there only), and the kernel's lines that fail a round."""

import os
import re
import shlex

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ConsoleMessages.h")


def _read():
    with open(_HEADER) as header:
        found = dict(re.findall(r'inline constexpr char k(\w+)Message\[\] = "([^"]*)";',
                                header.read()))
    return {re.sub(r"(?<!^)(?=[A-Z])", "_", name).upper(): text for name, text in found.items()}


globals().update(_read())

# The console shows the kernel's errors only (quiet). A file system or flash
# that reports damage, an I/O error, a panic or an oops fails the round or
# the recording, the first boot's included.
# POSIX extended syntax: rounds.bash matches it with [[ =~ ]].
KERNEL_FAULTS = re.compile(r"UBIFS error|ubi[0-9]+ error:|EXT4-fs error|EXT4-fs \([a-z0-9]+\): .*error|"
                           r"JBD2: .*error|I/O error|Kernel panic|Oops|BUG: |WARNING: CPU|"
                           r"Call Trace:|Unable to handle kernel")


def kernel_fault(line):
    return bool(KERNEL_FAULTS.search(line))


if __name__ == "__main__":
    # For the shell drivers: NAME=TEXT a line.
    for name, text in sorted(_read().items()):
        print(f"{name}={shlex.quote(text)}")
